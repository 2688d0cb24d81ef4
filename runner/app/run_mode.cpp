#include "runner/app/run_mode.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "runner/app/accounting.hpp"
#include "runner/app/console_factory.hpp"
#include "runner/engine/bench_measure.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/scheduler.hpp"
#include "runner/engine/selection.hpp"
#include "runner/engine/shuffle.hpp"
#include "runner/engine/thread_executor.hpp"
#include "runner/report/factory.hpp"
#include "runner/report/report_file.hpp"
#include "runner/report/sinks.hpp"

namespace runner {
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

// How the lists ended: the totals, and whether fail-fast cut the run short.
struct ExecutedRun {
  RunSummary totals;
  bool stopped = false;
};

// Selection, this shard's part of it, conversion and padding, the two lists, the counts, the seed.
std::variant<RunPlan, FatalError> plan_run(std::span<const CheckEntry> table,
                                           const RunOptions& options,
                                           const std::optional<ShardPlan>& shard,
                                           const WallClock& wall_clock) {
  RunPlan plan;
  const SelectionRules rules = selection_rules(options);
  std::vector<const CheckEntry*> selection = select_check_pointers(table, rules);
  if (shard) {
    // Positions in name order, before any shuffle, so every shard of one
    // run agrees on the partition.
    selection = keep_shard(std::move(selection), *shard);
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

  auto seed_or_fatal = effective_shuffle_seed(options, wall_clock.now());
  if (auto* fatal = std::get_if<FatalError>(&seed_or_fatal)) {
    return std::move(*fatal);
  }
  plan.seed = std::get<std::optional<std::uint64_t>>(seed_or_fatal);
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
                          : measure_benchmark(entry, capture, clock);
    if (std::error_code ec = accountant.account(std::move(done))) {
      return ec;
    }
  }
  return {};
}

// The hooks, on_run_start, the shuffle, the check list, then the benchmark
// list unless fail-fast stopped the run.
std::variant<ExecutedRun, RunEnd> execute_run(RunPlan plan, const RunOptions& options,
                                              const RunnerWorld& world, std::size_t threads,
                                              ReportSink& sink, LogFile& log) {
  const bool capture = !options.no_capture;
  if (world.install_hooks) {
    world.install_hooks(capture);
  }

  if (std::error_code ec = sink.on_run_start(plan.summary.total, plan.seed)) {
    return OutputFailure{ec};
  }
  if (plan.seed) {
    shuffle_checks(plan.checks, *plan.seed);
  }

  // From the first check's start on, an exit() in a check no longer ends the
  // run as if it had passed.
  const RunInProgress in_progress;
  Accountant accountant(sink, log, std::move(plan.summary));
  SchedulerSettings settings;
  settings.threads = threads;
  settings.fail_fast = options.fail_fast;
  settings.warn_after = world.warn_after;
  ThreadExecutorSettings exec;
  exec.threads = std::max<std::size_t>(1, threads);
  exec.run_checks = options.run_checks;
  exec.exec = ExecSettings{capture, options.time};
  exec.stack_size = check_stack_size(world.env);
  if (world.creators) {
    exec.creators = *world.creators;
  } else {
    const std::optional<std::size_t> processors =
        world.processors ? world.processors() : std::nullopt;
    exec.creators =
        creator_count(exec.threads, processors.value_or(std::thread::hardware_concurrency()));
  }
  const std::unique_ptr<Executor> executor = make_thread_executor(exec, world.clock, world.threads);
  ListResult list_result =
      run_check_list(plan.checks, settings, world.clock, *executor, sink, accountant);
  if (const auto* ec = std::get_if<std::error_code>(&list_result)) {
    return OutputFailure{*ec};
  }
  if (auto* fatal = std::get_if<FatalError>(&list_result)) {
    return std::move(*fatal);
  }
  const bool stopped = std::get<ListEnd>(list_result) == ListEnd::StoppedByFailFast;

  if (!stopped && options.run_benchmarks) {
    if (std::error_code ec =
            run_benchmark_list(plan.benchmarks, capture, world.clock, sink, accountant)) {
      return OutputFailure{ec};
    }
  }
  return ExecutedRun{std::move(accountant.summary()), stopped};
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
  if (verdict.success) {
    return RunCompleted{};
  }
  return ChecksFailed{};
}

// The files a test engine asked for, as listeners beside the console sink.
struct EngineListeners {
  std::unique_ptr<ReportSink> report_file;
  std::unique_ptr<ReportSink> marker;
};

// The premature-exit marker, the shard status file, the report file's
// temporary file, in this order; the first error of any of them.
std::variant<EngineListeners, std::error_code> open_engine_files(const HarnessEnv& harness,
                                                                 std::string_view program,
                                                                 const MonotonicClock& clock) {
  EngineListeners listeners;
  if (harness.premature_exit_file) {
    auto started = start_premature_exit_marker(*harness.premature_exit_file);
    if (const auto* ec = std::get_if<std::error_code>(&started)) {
      return *ec;
    }
    listeners.marker = std::move(std::get<std::unique_ptr<ReportSink>>(started));
  }
  if (harness.shard_status_file) {
    if (std::error_code ec = touch_file(*harness.shard_status_file)) {
      return ec;
    }
  }
  if (harness.xml_output_file) {
    auto created = ReportFile::create(*harness.xml_output_file);
    if (const auto* ec = std::get_if<std::error_code>(&created)) {
      return *ec;
    }
    const std::size_t slash = program.rfind('/');
    JunitFileConfig config;
    config.suite_name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (config.suite_name.empty()) {
      config.suite_name = "test";
    }
    config.now = [&clock] { return clock.now(); };
    listeners.report_file = make_junit_file_sink(
        std::move(std::get<std::unique_ptr<ReportFile>>(created)), std::move(config));
  }
  return listeners;
}

}  // namespace

std::size_t benchmark_name_width(std::span<const CheckEntry> table) {
  std::size_t width = 0;
  for (const CheckEntry& entry : table) {
    if (entry.kind == BodyKind::Benchmark) {
      width = std::max(width, entry.desc.name.size());
    }
  }
  return width;
}

CheckEntry as_run(const CheckEntry& entry, const SelectionRules& rules, const RunOptions& options) {
  CheckEntry run_as = entry;
  run_as.desc.ignore = selected_ignore(entry.desc, rules);
  if (run_as.kind == BodyKind::Benchmark && !options.run_benchmarks) {
    run_as.kind = BodyKind::BenchmarkAsCheck;
  }
  run_as.desc.pad_name = run_as.kind == BodyKind::Benchmark;
  return run_as;
}

RunEnd run_checks(std::span<const CheckEntry> table, const RunOptions& options,
                  const RunnerWorld& world, std::string_view program) {
  const auto thread_count = effective_thread_count(options, world.env, world.processors);
  if (const auto* fatal = std::get_if<FatalError>(&thread_count)) {
    return *fatal;
  }
  const std::size_t threads = std::max<std::size_t>(1, std::get<std::size_t>(thread_count));
  auto harness_or_fatal = read_harness_env(world.env);
  if (auto* fatal = std::get_if<FatalError>(&harness_or_fatal)) {
    return std::move(*fatal);
  }
  const HarnessEnv& harness = std::get<HarnessEnv>(harness_or_fatal);

  std::optional<ChecksFirstOutput> ordered;
  Output& out = options.no_capture ? ordered.emplace(world.out) : world.out;
  const std::unique_ptr<ConsoleOut> console =
      make_console_for(options.format, SinkMode::Run, out, world.env);
  SinkContext context{*console, out};
  context.config = {.colour = color_enabled(options, world.stdout_is_terminal, harness.no_color),
                    .name_width = benchmark_name_width(table),
                    .multithreaded = threads > 1,
                    .thresholds = options.time};
  const std::unique_ptr<ReportSink> sink = make_sink(options.format, SinkMode::Run, context);

  LogFile log;
  if (options.log_path) {
    if (std::error_code ec = log.open(*options.log_path)) {
      return OutputFailure{ec};
    }
  }

  auto opened = open_engine_files(harness, program, world.clock);
  if (const auto* ec = std::get_if<std::error_code>(&opened)) {
    return OutputFailure{*ec};
  }
  const EngineListeners& files = std::get<EngineListeners>(opened);
  // The console first, then the report file, then the marker.
  std::vector<ReportSink*> listeners{sink.get()};
  for (ReportSink* file : {files.report_file.get(), files.marker.get()}) {
    if (file != nullptr) {
      listeners.push_back(file);
    }
  }
  if (listeners.size() == 1) {
    return run_prepared(table, options, world, threads, *sink, log, harness.shard);
  }
  const std::unique_ptr<ReportSink> tee = make_tee_sink(std::move(listeners));
  return run_prepared(table, options, world, threads, *tee, log, harness.shard);
}

RunEnd run_prepared(std::span<const CheckEntry> table, const RunOptions& options,
                    const RunnerWorld& world, std::size_t threads, ReportSink& sink, LogFile& log,
                    const std::optional<ShardPlan>& shard) {
  const auto start_instant = world.clock.now();
  auto planned = plan_run(table, options, shard, world.wall_clock);
  if (auto* fatal = std::get_if<FatalError>(&planned)) {
    return std::move(*fatal);
  }
  auto executed =
      execute_run(std::move(std::get<RunPlan>(planned)), options, world, threads, sink, log);
  if (auto* end = std::get_if<RunEnd>(&executed)) {
    return std::move(*end);
  }
  return finish_run(std::move(std::get<ExecutedRun>(executed)),
                    Duration::from_chrono(world.clock.now() - start_instant), sink);
}

}  // namespace runner
