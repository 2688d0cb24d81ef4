// The runner's two ways of ending with an error, shared by listing and run.
#pragma once

#include <string_view>
#include <system_error>

#include "runner/model/fatal_error.hpp"
#include "runner/model/io_error.hpp"
#include "runner/output.hpp"

namespace runner {

inline constexpr int kFailureStatus = 101;

// Writes `text` to `err` and flushes it; a failing standard error leaves
// nothing else to report to.
void write_to_stderr(Output& err, std::string_view text);

// "error: io error when listing tests: {error}\n" on `err`; returns 101.
[[nodiscard]] int exit_with_output_error(Output& err, const std::error_code& error);

// The failure notice of the runner's thread for `fatal`; returns 101.
[[nodiscard]] int exit_with_fatal_error(Output& err, const FatalError& fatal);

}  // namespace runner
