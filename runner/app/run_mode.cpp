#include "runner/app/run_mode.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runner/app/accounting.hpp"
#include "runner/app/console_factory.hpp"
#include "runner/app/exits.hpp"
#include "runner/app/log_file.hpp"
#include "runner/engine/bench_measure.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/scheduler.hpp"
#include "runner/engine/selection.hpp"
#include "runner/engine/shuffle.hpp"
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

 private:
  static void flush_checks_output() {
    std::cout.flush();
    std::wcout.flush();
    std::fflush(stdout);
  }
  Output& report_;
};

// The benchmark list in bench mode, on the runner's thread.
std::error_code run_benchmark_list(const std::vector<CheckEntry>& list, bool capture,
                                   const MonotonicClock& clock, ReportSink& sink,
                                   Accountant& accountant) {
  for (const CheckEntry& entry : list) {
    if (std::error_code ec = sink.on_check_start(entry.desc)) {
      return ec;
    }
    const CompletedCheck done =
        entry.desc.ignore ? CompletedCheck{entry.desc, CheckOutcome::ignored(), std::nullopt, {}}
                          : measure_benchmark(entry, capture, clock);
    if (std::error_code ec = accountant.account(done)) {
      return ec;
    }
  }
  return {};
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

std::unique_ptr<ReportSink> make_run_sink(std::span<const CheckEntry> table,
                                          const RunOptions& options, std::size_t threads,
                                          bool stdout_is_terminal, ConsoleOut& console, Output& out,
                                          bool no_color) {
  ConsoleConfig config;
  config.colour = color_enabled(options, stdout_is_terminal, no_color);
  config.name_width = benchmark_name_width(table);
  config.multithreaded = threads > 1;
  switch (options.format) {
  case ReportFormat::Pretty:
    config.thresholds = options.time;
    return make_pretty_sink(console, config);
  case ReportFormat::Terse:
    return make_terse_sink(console, config);
  case ReportFormat::Json:
    return make_json_sink(out);
  case ReportFormat::Junit:
    return make_junit_sink(out);
  }
  return make_pretty_sink(console, config);
}

std::vector<CheckEntry> prepare_entries(std::vector<CheckEntry> selected,
                                        const RunOptions& options) {
  for (CheckEntry& entry : selected) {
    if (entry.kind == BodyKind::Benchmark && !options.run_benchmarks) {
      entry.kind = BodyKind::BenchmarkAsCheck;
    }
    entry.desc.pad_name = entry.kind == BodyKind::Benchmark;
  }
  return selected;
}

int run_checks(std::span<const CheckEntry> table, const RunOptions& options,
               const RunnerWorld& world, std::string_view program) {
  const auto thread_count = effective_thread_count(options, world.env, world.processors);
  if (const auto* fatal = std::get_if<FatalError>(&thread_count)) {
    return exit_with_fatal_error(world.err, *fatal);
  }
  const std::size_t threads = std::max<std::size_t>(1, std::get<std::size_t>(thread_count));
  const auto harness_or_fatal = read_harness_env(world.env);
  if (const auto* fatal = std::get_if<FatalError>(&harness_or_fatal)) {
    return exit_with_fatal_error(world.err, *fatal);
  }
  const HarnessEnv& harness = std::get<HarnessEnv>(harness_or_fatal);

  std::optional<ChecksFirstOutput> ordered;
  Output& out = options.no_capture ? ordered.emplace(world.out) : world.out;
  // The console's terminal lookup is needed by pretty and terse only.
  std::unique_ptr<ConsoleOut> console;
  if (options.format == ReportFormat::Pretty || options.format == ReportFormat::Terse) {
    console = make_console_out(out, world.env);
  } else {
    console = std::make_unique<ConsoleOut>(out);
  }
  std::unique_ptr<ReportSink> sink = make_run_sink(
      table, options, threads, world.stdout_is_terminal, *console, out, harness.no_color);

  LogFile log;
  if (options.log_path) {
    if (std::error_code ec = log.open(*options.log_path)) {
      return exit_with_output_error(world.err, ec);
    }
  }

  std::vector<ReportSink*> listeners{sink.get()};
  std::unique_ptr<ReportSink> marker;
  if (harness.premature_exit_file) {
    auto started = start_premature_exit_marker(*harness.premature_exit_file);
    if (const auto* ec = std::get_if<std::error_code>(&started)) {
      return exit_with_output_error(world.err, *ec);
    }
    marker = std::move(std::get<std::unique_ptr<ReportSink>>(started));
  }
  if (harness.shard_status_file) {
    if (std::error_code ec = touch_file(*harness.shard_status_file)) {
      return exit_with_output_error(world.err, ec);
    }
  }
  std::unique_ptr<ReportSink> report_file;
  if (harness.xml_output_file) {
    auto created = ReportFile::create(*harness.xml_output_file);
    if (const auto* ec = std::get_if<std::error_code>(&created)) {
      return exit_with_output_error(world.err, *ec);
    }
    const std::size_t slash = program.rfind('/');
    JunitFileConfig config;
    config.suite_name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (config.suite_name.empty()) {
      config.suite_name = "test";
    }
    config.now = [&clock = world.clock] { return clock.now(); };
    report_file = make_junit_file_sink(std::move(std::get<std::unique_ptr<ReportFile>>(created)),
                                       std::move(config));
    listeners.push_back(report_file.get());
  }
  if (marker) {
    listeners.push_back(marker.get());
  }
  if (listeners.size() == 1) {
    return run_prepared(table, options, world, threads, *sink, log, harness.shard);
  }
  const std::unique_ptr<ReportSink> tee = make_tee_sink(std::move(listeners));
  return run_prepared(table, options, world, threads, *tee, log, harness.shard);
}

int run_prepared(std::span<const CheckEntry> table, const RunOptions& options,
                 const RunnerWorld& world, std::size_t threads, ReportSink& sink, LogFile& log,
                 const std::optional<ShardPlan>& shard) {
  const auto start_instant = world.clock.now();
  std::vector<CheckEntry> selection = select_checks(table, selection_rules(options));
  if (shard) {
    // Positions in name order, before any shuffle, so every shard of one
    // run agrees on the partition.
    selection = keep_shard(std::move(selection), *shard);
  }
  std::vector<CheckEntry> check_list = prepare_entries(std::move(selection), options);
  // Benchmarks move to their own list; the rest stay in selection order.
  std::vector<CheckEntry> benchmark_list;
  for (const CheckEntry& entry : check_list) {
    if (entry.kind == BodyKind::Benchmark) {
      benchmark_list.push_back(entry);
    }
  }
  std::erase_if(check_list, [](const CheckEntry& e) { return e.kind == BodyKind::Benchmark; });
  const std::size_t selected = check_list.size() + benchmark_list.size();

  RunSummary summary;
  summary.total = selected;
  summary.filtered_out = table.size() - selected;
  summary.show_output = options.show_output;

  const auto seed_or_fatal = effective_shuffle_seed(options, world.wall_clock.now());
  if (const auto* fatal = std::get_if<FatalError>(&seed_or_fatal)) {
    return exit_with_fatal_error(world.err, *fatal);
  }
  const std::optional<std::uint64_t> seed = std::get<std::optional<std::uint64_t>>(seed_or_fatal);

  const bool capture = !options.no_capture;
  if (world.install_hooks) {
    world.install_hooks(capture);
  }

  if (std::error_code ec = sink.on_run_start(summary.total, seed)) {
    return exit_with_output_error(world.err, ec);
  }
  if (seed) {
    shuffle_checks(check_list, *seed);
  }

  // From the first check's start on, an exit() in a check no longer ends the
  // run as if it had passed.
  const RunInProgress in_progress;
  Accountant accountant(sink, log, std::move(summary));
  SchedulerSettings settings;
  settings.threads = threads;
  settings.run_checks = options.run_checks;
  settings.fail_fast = options.fail_fast;
  settings.exec = ExecSettings{capture, options.time};
  settings.warn_after = world.warn_after;
  settings.stack_size = check_stack_size(world.env);
  settings.creators = world.creators;
  const SchedulerWorld scheduler_world{world.clock, world.threads};
  const ListResult list_result =
      run_check_list(check_list, settings, scheduler_world, sink, accountant);
  if (const auto* ec = std::get_if<std::error_code>(&list_result)) {
    return exit_with_output_error(world.err, *ec);
  }
  if (const auto* fatal = std::get_if<FatalError>(&list_result)) {
    return exit_with_fatal_error(world.err, *fatal);
  }
  const bool stopped = std::get<ListEnd>(list_result) == ListEnd::StoppedByFailFast;

  if (!stopped && options.run_benchmarks) {
    if (std::error_code ec =
            run_benchmark_list(benchmark_list, capture, world.clock, sink, accountant)) {
      return exit_with_output_error(world.err, ec);
    }
  }

  RunSummary& totals = accountant.summary();
  totals.exec_time = Duration::from_chrono(world.clock.now() - start_instant);
  if (!stopped) {
    const std::size_t counted = totals.passed + totals.failed + totals.ignored + totals.measured;
    if (counted != totals.total) {
      return exit_with_fatal_error(
          world.err,
          FatalError("assertion `left == right` failed\n  left: " + std::to_string(counted) +
                     "\n right: " + std::to_string(totals.total)));
    }
  }
  const RunVerdict verdict = sink.on_run_finish(totals);
  if (verdict.error) {
    return exit_with_output_error(world.err, verdict.error);
  }
  return verdict.success ? 0 : kFailureStatus;
}

}  // namespace runner
