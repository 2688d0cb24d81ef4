// Listing mode (--list): the selected entries announced through a sink,
// without running anything.
#pragma once

#include <span>

#include "runner/app/run_end.hpp"
#include "runner/check.hpp"
#include "runner/options/options.hpp"
#include "runner/run_main.hpp"

namespace runner::app {

// "test" for Check and BenchmarkAsCheck entries, "benchmark" for Benchmark.
[[nodiscard]] std::string_view kind_word(BodyKind kind);

// Builds the listing sink for options.format, creates the log file, then:
// on_discovery_start, one on_check_discovered and log line
// "{kind word} {name}\n" per selected entry, on_discovery_finish. Ends
// Completed, or at the first output error. Never reads QUOR_TEST_THREADS.
[[nodiscard]] RunEnd list_checks(std::span<const CheckEntry> table,
                                 const options::RunOptions& options, const RunnerWorld& world);

}  // namespace runner::app
