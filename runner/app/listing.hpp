// Listing mode (--list): the selected entries announced through a sink,
// without running anything.
#pragma once

#include <span>

#include "runner/check.hpp"
#include "runner/options/options.hpp"
#include "runner/run_main.hpp"

namespace runner {

// "test" for Check and BenchmarkAsCheck entries, "benchmark" for Benchmark.
[[nodiscard]] std::string_view kind_word(BodyKind kind);

// Builds the listing sink for options.format (pretty for pretty and junit,
// terse, json; colour off, name width 0, single-threaded), creates the log
// file, then: on_discovery_start, one on_check_discovered and log line
// "{kind word} {name}\n" per selected entry, on_discovery_finish. Returns 0,
// or 101 after the output-error message. Never reads QUOR_TEST_THREADS.
[[nodiscard]] int list_checks(std::span<const CheckEntry> table, const RunOptions& options,
                              const RunnerWorld& world);

}  // namespace runner
