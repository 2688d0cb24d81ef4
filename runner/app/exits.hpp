// The runner's ends: the one place a RunEnd becomes the words on standard
// error and the exit status.
#pragma once

#include <string_view>

#include "runner/app/run_end.hpp"
#include "runner/output.hpp"

namespace runner::app {

inline constexpr int kFailureStatus = 101;

// Writes `text` to `err` and flushes it; a failing standard error leaves
// nothing else to report to.
void write_to_stderr(Output& err, std::string_view text);

// Completed: 0, nothing written. ChecksFailed: 101, nothing written (the
// report said it). An output error: "error: io error when listing tests:
// {error}\n" on `err`, 101. A fatal error: whatever is pending on `err` is
// flushed, then the failure notice of the runner's thread, 101.
[[nodiscard]] int conclude(const RunEnd& end, Output& err);

}  // namespace runner::app
