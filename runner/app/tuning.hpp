// The runner's own policy knobs, which its benchmarks and fault fixtures
// turn; a user of the runner has none, and run_main takes the defaults.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "runner/check.hpp"
#include "runner/run_main.hpp"

namespace runner::app {

struct RunTuning {
  // Threads that keep spare check threads ready; unset: the runner's rule
  // from the thread count and the processors.
  std::optional<std::size_t> creators;
};

// run_main with `tuning` in place of the defaults.
[[nodiscard]] int run_main_tuned(std::span<const CheckEntry> table,
                                 std::span<const std::string> args, const RunnerWorld& world,
                                 const RunTuning& tuning);

}  // namespace runner::app
