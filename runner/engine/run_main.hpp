// The runner's entry: hands a table of checks and the process arguments to
// the runner and returns the process's exit status (0, or 101).
#pragma once

#include <span>

#include "runner/engine/check.hpp"

namespace runner {

// `table` must be sorted by name in ascending byte order.
[[nodiscard]] int run_main(std::span<const CheckEntry> table, int argc, char** argv);

}  // namespace runner
