// Durations as the runner keeps them: whole seconds plus nanoseconds, so that
// thresholds of any number of milliseconds fit without overflow.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace runner {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // always below 1'000'000'000

  static constexpr Duration from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)};
  }
  static constexpr Duration from_nanos(std::uint64_t ns) {
    return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
  }
  // A monotonic-clock difference; negative differences count as zero.
  template <class Rep, class Period>
  static constexpr Duration from_chrono(std::chrono::duration<Rep, Period> d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return from_nanos(ns > 0 ? static_cast<std::uint64_t>(ns) : 0);
  }

  // Whole seconds plus nanoseconds / 1e9, in double precision.
  constexpr double as_secs_f64() const {
    return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
  }

  // Seconds first, then nanoseconds.
  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

}  // namespace runner
