// How a listing or a run ended. Listing and run mode return it; run_main
// alone turns it into the words on standard error and the exit status.
#pragma once

#include <system_error>
#include <variant>

#include "runner/model/fatal_error.hpp"

namespace runner {

// Everything ran and nothing failed (a listing always ends so).
struct RunCompleted {};
// The run finished and at least one check failed.
struct ChecksFailed {};
// Writing a report, the listing or the log file failed; nothing more was
// written after it.
struct OutputFailure {
  std::error_code error;
};

using RunEnd = std::variant<RunCompleted, ChecksFailed, OutputFailure, FatalError>;

}  // namespace runner
