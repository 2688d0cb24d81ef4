/*
 * Implements the two clock interfaces over the standard library's clocks and hands out one shared,
 * immutable instance of each, created on first use.
 */
#include "runner/clock.hpp"

namespace runner {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  // The epoch is unspecified, so only differences between readings mean anything.
  std::chrono::nanoseconds now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

class SystemClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

const WallClock& system_wall_clock() {
  static const SystemClock clock;
  return clock;
}

const MonotonicClock& steady_monotonic_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace runner
