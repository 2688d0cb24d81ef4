// The monotonic clock the runner reads for durations and warning deadlines.
// Tests hand in a clock of their own so that times are fixed.
#pragma once

#include <chrono>

namespace runner {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // A reading that never decreases; callable from any thread.
  [[nodiscard]] virtual std::chrono::nanoseconds now() const = 0;
};

// std::chrono::steady_clock; lives for the whole process, so abandoned check
// threads may still read it after the runner returned.
[[nodiscard]] const MonotonicClock& steady_monotonic_clock();

// The calendar time the shuffle seed is taken from when none is given.
class WallClock {
 public:
  virtual ~WallClock() = default;
  [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;
};

// std::chrono::system_clock.
[[nodiscard]] const WallClock& system_wall_clock();

}  // namespace runner
