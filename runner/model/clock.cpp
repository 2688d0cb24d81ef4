#include "runner/clock.hpp"

namespace runner {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace

const MonotonicClock& steady_monotonic_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace runner
