// Run mode: preparing a run, running the check list and the benchmark list,
// and finishing with the totals.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runner/app/harness_env.hpp"
#include "runner/app/log_file.hpp"
#include "runner/app/run_config.hpp"
#include "runner/app/run_end.hpp"
#include "runner/check.hpp"
#include "runner/env.hpp"
#include "runner/model/report_sink.hpp"
#include "runner/model/selection_rules.hpp"
#include "runner/options/options.hpp"
#include "runner/run_main.hpp"

namespace runner::app {

// A selected entry as a run takes it: `ignore` as the selection rules leave
// it; a Benchmark entry becomes BenchmarkAsCheck unless run_benchmarks; the
// remaining Benchmark entries carry the padding mark.
[[nodiscard]] CheckEntry as_run(const CheckEntry& entry, const SelectionRules& rules,
                                const options::RunOptions& options);

// The whole run, preparation in this order: the resolved configuration
// (the thread count, fatal for a bad QUOR_TEST_THREADS before any output;
// the test runner's variables, fatal for bad shard numbers), sink, log file,
// the premature-exit marker, the shard status file, the report file's
// temporary file (an error on any of these files is an output error, still
// before any output), start instant, selection, this shard's part of it,
// conversion and padding, the check and benchmark lists, filtered_out, seed,
// on_run_start, shuffle, the lists, finish (exec_time, the totals check
// unless fail-fast stopped the run, on_run_finish). The console sink hears
// each event first, then the report file, then the marker, so a run whose
// report failed leaves the marker. `program` is argv[0]; the report file's
// suite is named after its last component. Ends Completed when nothing
// failed, ChecksFailed when something did, else at the first output error or
// fatal error.
[[nodiscard]] RunEnd run_checks(std::span<const CheckEntry> table,
                                const options::RunOptions& options, const RunnerWorld& world,
                                const RunTuning& tuning, std::string_view program);

// The run from its start instant on, once the configuration, the sink and
// the log file exist: plan (selection, the shard's part of it, up to the
// seed), execute (on_run_start to the benchmark list), finish (exec_time, the
// totals check, on_run_finish).
// When config.scheduler.stop_signal interrupts the list: the checks still
// running and their output so far on standard error, `report_file` (when
// given) finished with them as failures, and the end of the process by that
// signal.
[[nodiscard]] RunEnd run_prepared(std::span<const CheckEntry> table,
                                  const options::RunOptions& options, const RunConfig& config,
                                  const RunnerWorld& world, ReportSink& sink, LogFile& log,
                                  ReportSink* report_file = nullptr);

}  // namespace runner::app
