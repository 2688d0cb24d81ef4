#include "runner/app/run_mode.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runner/app/accounting.hpp"
#include "runner/app/console_factory.hpp"
#include "runner/app/exits.hpp"
#include "runner/app/run_config.hpp"
#include "runner/app/termination.hpp"
#include "runner/engine/bench_measure.hpp"
#include "runner/engine/exit_hooks.hpp"
#include "runner/engine/scheduler.hpp"
#include "runner/engine/selection.hpp"
#include "runner/engine/shuffle.hpp"
#include "runner/engine/thread_executor.hpp"
#include "runner/report/factory.hpp"
#include "runner/report/report_file.hpp"
#include "runner/report/sinks.hpp"

namespace runner::app {
namespace {

// With capture off, checks print to the same standard output as the report,
// through C stdio's buffer and the standard streams. Flushing them before
// each report write keeps what a check printed ahead of every later report
// text, partial lines included.
class ChecksFirstOutput final : public Output {
 public:
  explicit ChecksFirstOutput(Output& report) : report_(report) {}
  [[nodiscard]] std::error_code write(std::string_view bytes) override {
    flush_checks_output();
    return report_.write(bytes);
  }
  [[nodiscard]] std::error_code flush() override {
    flush_checks_output();
    return report_.flush();
  }
  [[nodiscard]] std::error_code write_pieces(std::span<const std::string_view> pieces) override {
    flush_checks_output();
    return report_.write_pieces(pieces);
  }

 private:
  static void flush_checks_output() {
    std::cout.flush();
    std::wcout.flush();
    std::fflush(stdout);
  }
  Output& report_;
};

// What a run will do, decided before anything is written. The check list
// points into the table rather than copying it; the entries a run changes
// (a cleared ignore flag, a benchmark run as a check) are copies in
// `changed`, whose elements never move.
struct RunPlan {
  std::deque<CheckEntry> changed;
  std::vector<const CheckEntry*> checks;  // selection order until shuffled
  std::vector<CheckEntry> benchmarks;
  RunSummary summary;  // total and filtered_out set
  std::optional<std::uint64_t> seed;
};

// How the lists ended: the totals, whether fail-fast cut the run short, and
// the signal that ended it with the checks it caught running.
struct ExecutedRun {
  RunSummary totals;
  bool stopped = false;
  int signal = 0;
  std::vector<engine::RunningCheck> running;
};

// Selection, this shard's part of it, conversion and padding, the two lists, the counts, the seed.
Result<RunPlan> plan_run(std::span<const CheckEntry> table, const options::RunOptions& options,
                         const RunConfig& config) {
  RunPlan plan;
  const SelectionRules& rules = config.selection;
  std::vector<const CheckEntry*> selection = engine::select_check_pointers(table, rules);
  if (const std::optional<ShardPlan>& shard = config.harness.shard) {
    // In name order, before any shuffle, so every shard of one run agrees
    // on the partition.
    selection = shard->times ? keep_balanced_shard(std::move(selection), *shard)
                             : keep_shard(std::move(selection), *shard);
  }
  // Benchmarks move to their own list; the rest stay in selection order.
  plan.checks.reserve(selection.size());
  for (const CheckEntry* entry : selection) {
    CheckEntry run_as = as_run(*entry, rules, options);
    if (run_as.kind == BodyKind::Benchmark) {
      plan.benchmarks.push_back(std::move(run_as));
    } else if (run_as.kind == entry->kind && run_as.desc.ignore == entry->desc.ignore &&
               run_as.desc.pad_name == entry->desc.pad_name) {
      plan.checks.push_back(entry);
    } else {
      plan.checks.push_back(&plan.changed.emplace_back(std::move(run_as)));
    }
  }
  const std::size_t selected = plan.checks.size() + plan.benchmarks.size();
  plan.summary.total = selected;
  plan.summary.filtered_out = table.size() - selected;
  plan.summary.show_output = options.show_output;
  // Most checks pass: room for all of them at once spares the list its
  // doubling, which at the last growth holds the old and the new block.
  if (plan.summary.show_output) {
    plan.summary.successes.reserve(selected);
  }

  if (!config.seed) {
    return config.seed.stop();
  }
  plan.seed = *config.seed;
  return plan;
}

// The benchmark list in bench mode, on the runner's thread.
std::error_code run_benchmark_list(const std::vector<CheckEntry>& list, bool capture,
                                   const MonotonicClock& clock, ReportSink& sink,
                                   Accountant& accountant) {
  for (const CheckEntry& entry : list) {
    if (std::error_code ec = sink.on_check_start(entry.desc)) {
      return ec;
    }
    CompletedCheck done =
        entry.desc.ignore ? CompletedCheck{entry.desc, CheckOutcome::ignored(), std::nullopt, {}}
                          : engine::measure_benchmark(entry, capture, clock);
    if (std::error_code ec = accountant.account(std::move(done))) {
      return ec;
    }
  }
  return {};
}

// The hooks, on_run_start, the shuffle, the check list, then the benchmark
// list unless fail-fast stopped the run.
Result<ExecutedRun> execute_run(RunPlan plan, const RunConfig& config, bool run_benchmarks,
                                const RunnerWorld& world, ReportSink& sink, LogFile& log) {
  const bool capture = config.executor.exec.capture;
  if (world.install_hooks) {
    world.install_hooks(capture);
  }

  if (std::error_code ec = sink.on_run_start(plan.summary.total, plan.seed)) {
    return OutputFailure{ec};
  }
  if (plan.seed) {
    engine::shuffle_checks(plan.checks, *plan.seed);
  }

  // From the first check's start on, an exit() in a check no longer ends the
  // run as if it had passed.
  const engine::RunInProgress in_progress;
  Accountant accountant(sink, log, std::move(plan.summary));
  const std::unique_ptr<engine::Executor> executor =
      engine::make_thread_executor(config.executor, world.clock, world.threads);
  const engine::ListResult listed =
      run_check_list(plan.checks, config.scheduler, world.clock, *executor, sink, accountant);
  if (!listed) {
    return listed.stop();
  }
  if (*listed == engine::ListEnd::Interrupted) {
    ExecutedRun cut{std::move(accountant.summary()), true, config.scheduler.stop_signal->load(),
                    executor->running()};
    return cut;
  }
  const bool stopped = *listed == engine::ListEnd::StoppedByFailFast;
  if (!stopped && run_benchmarks) {
    if (std::error_code ec =
            run_benchmark_list(plan.benchmarks, capture, world.clock, sink, accountant)) {
      return OutputFailure{ec};
    }
  }
  return ExecutedRun{std::move(accountant.summary()), stopped, 0, {}};
}

// exec_time, the totals check unless fail-fast stopped the run, on_run_finish.
RunEnd finish_run(ExecutedRun run, Duration exec_time, ReportSink& sink) {
  RunSummary& totals = run.totals;
  totals.exec_time = exec_time;
  if (!run.stopped) {
    const std::size_t counted = totals.passed + totals.failed + totals.ignored + totals.measured;
    if (counted != totals.total) {
      return FatalError("assertion `left == right` failed\n  left: " + std::to_string(counted) +
                        "\n right: " + std::to_string(totals.total));
    }
  }
  const RunVerdict verdict = sink.on_run_finish(totals);
  if (verdict.error) {
    return OutputFailure{verdict.error};
  }
  return verdict.success ? Ending::Completed : Ending::ChecksFailed;
}

// The files the test runner asked for, as listeners beside the console sink.
struct ReportFileListeners {
  std::unique_ptr<ReportSink> report_file;
  std::unique_ptr<ReportSink> marker;
};

// The premature-exit marker, the shard status file, the report file's
// temporary file, in this order; the first error of any of them.
Result<ReportFileListeners> open_report_files(const HarnessEnv& harness, std::string_view program,
                                              const MonotonicClock& clock) {
  ReportFileListeners listeners;
  if (harness.premature_exit_file) {
    Result<std::unique_ptr<ReportSink>> marker =
        start_premature_exit_marker(*harness.premature_exit_file);
    if (!marker) {
      return std::move(marker).stop();
    }
    listeners.marker = std::move(*marker);
  }
  if (harness.shard_status_file) {
    if (std::error_code ec = touch_file(*harness.shard_status_file)) {
      return OutputFailure{ec};
    }
  }
  if (harness.xml_output_file) {
    Result<std::unique_ptr<report::ReportFile>> created =
        report::ReportFile::create(*harness.xml_output_file);
    if (!created) {
      return std::move(created).stop();
    }
    const std::size_t slash = program.rfind('/');
    report::JunitFileConfig config;
    config.suite_name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (config.suite_name.empty()) {
      config.suite_name = "test";
    }
    config.now = [&clock] { return clock.now(); };
    listeners.report_file = report::make_junit_file_sink(std::move(*created), std::move(config));
  }
  return listeners;
}

}  // namespace

CheckEntry as_run(const CheckEntry& entry, const SelectionRules& rules,
                  const options::RunOptions& options) {
  CheckEntry run_as = entry;
  run_as.desc.ignore = engine::selected_ignore(entry.desc, rules);
  if (run_as.kind == BodyKind::Benchmark && !options.run_benchmarks) {
    run_as.kind = BodyKind::BenchmarkAsCheck;
  }
  run_as.desc.pad_name = run_as.kind == BodyKind::Benchmark;
  return run_as;
}

RunEnd run_checks(std::span<const CheckEntry> table, const options::RunOptions& options,
                  const RunnerWorld& world, const RunTuning& tuning, std::string_view program) {
  Result<RunConfig> config = resolve_run_config(table, options, world, tuning);
  if (!config) {
    return std::move(config).stop();
  }

  std::optional<ChecksFirstOutput> ordered;
  Output& out = options.no_capture ? ordered.emplace(world.out) : world.out;
  const std::unique_ptr<report::ConsoleOut> console = make_console(out, config->terminal);
  report::SinkContext context{*console, out};
  context.config = config->console;
  const std::unique_ptr<ReportSink> sink =
      report::make_sink(options.format, report::SinkMode::Run, context);

  LogFile log;
  if (options.log_path) {
    if (std::error_code ec = log.open(*options.log_path)) {
      return OutputFailure{ec};
    }
  }

  Result<ReportFileListeners> files = open_report_files(config->harness, program, world.clock);
  if (!files) {
    return std::move(files).stop();
  }
  // The console first, then the report file, then the marker.
  std::vector<ReportSink*> listeners{sink.get()};
  for (ReportSink* file : {files->report_file.get(), files->marker.get()}) {
    if (file != nullptr) {
      listeners.push_back(file);
    }
  }
  if (listeners.size() == 1) {
    return run_prepared(table, options, *config, world, *sink, log);
  }
  // A test runner ends a run that takes too long with SIGTERM: the run ends
  // with what it knows instead of dying with nothing written.
  const TerminationWatch watch;
  config->scheduler.stop_signal = &watch.signal();
  config->executor.readable_output = true;
  const std::unique_ptr<ReportSink> tee = report::make_tee_sink(std::move(listeners));
  RunEnd end = run_prepared(table, options, *config, world, *tee, log, files->report_file.get());
  if (const int signal_number = watch.signal().load(); signal_number != 0) {
    // It came when no check was running (the benchmarks, the last result):
    // the report is complete, and the process still ends as told.
    (void)conclude(end, world.err);
    die_by_signal(signal_number);
  }
  return end;
}

RunEnd run_prepared(std::span<const CheckEntry> table, const options::RunOptions& options,
                    const RunConfig& config, const RunnerWorld& world, ReportSink& sink,
                    LogFile& log, ReportSink* report_file) {
  const auto start_instant = world.clock.now();
  Result<RunPlan> planned = plan_run(table, options, config);
  if (!planned) {
    return std::move(planned).stop();
  }
  Result<ExecutedRun> executed =
      execute_run(std::move(*planned), config, options.run_benchmarks, world, sink, log);
  if (!executed) {
    return std::move(executed).stop();
  }
  if (executed->signal != 0) {
    // Standard error, so that a JSON or JUnit standard output stays whole;
    // the console report gets no end. The marker stays: the run ended early.
    (void)world.out.flush();
    write_to_stderr(world.err, still_running_text(executed->signal, executed->running));
    if (report_file != nullptr) {
      RunSummary& totals = executed->totals;
      totals.exec_time = Duration::from_chrono(world.clock.now() - start_instant);
      (void)finish_terminated_report(*report_file, executed->running, std::move(totals));
    }
    die_by_signal(executed->signal);
  }
  return finish_run(std::move(*executed), Duration::from_chrono(world.clock.now() - start_instant),
                    sink);
}

}  // namespace runner::app
