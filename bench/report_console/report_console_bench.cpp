// Cost per check of the console reports over a generated table: the pretty
// listing and a terse run report, at 10,000 and 100,000 checks. The time per
// check should stay flat from one size to the other (linear growth).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bench/common/generated_descs.hpp"
#include "runner/check.hpp"
#include "runner/model/outcome.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/sinks.hpp"
#include "tests/support/outputs.hpp"

namespace {

using runner::CheckDesc;

using runner::DiscardOutput;

// Called once after the timed loop, since the counters describe the whole run and not one
// iteration.
void record(benchmark::State& state, std::size_t checks, std::size_t bytes) {
  state.SetComplexityN(static_cast<benchmark::IterationCount>(checks));
  // The rate flag multiplies the value by the iteration count and divides by the elapsed time;
  // kInvert turns that into time per check. With 10,000 checks and 2 ms per iteration it shows 200
  // ns.
  state.counters["per_check"] = benchmark::Counter(
      static_cast<double>(checks),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void PrettyListing(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  // Fetched before the loop, so that building the table is not timed.
  const bench::GeneratedDescs& table = bench::generated_descs(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new output and sink for each iteration keep the byte count to one report; their
    // construction is part of the measured time.
    DiscardOutput output;
    runner::report::ConsoleOut out(output);
    const auto sink = runner::report::make_pretty_sink(out, {});
    std::error_code ec = sink->on_discovery_start();
    for (const CheckDesc& desc : table.descs) {
      ec = sink->on_check_discovered(desc, "test");
    }
    ec = sink->on_discovery_finish({n, 0, 0});
    // Each call overwrites ec, so only the last status reaches this point; errors do not stop the
    // run.
    benchmark::DoNotOptimize(ec);
    bytes = output.bytes();
  }
  record(state, n, bytes);
}

void TerseRun(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const bench::GeneratedDescs& table = bench::generated_descs(n);
  const runner::CheckOutcome ok = runner::CheckOutcome::ok();
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardOutput output;
    runner::report::ConsoleOut out(output);
    runner::report::ConsoleConfig config;
    config.multithreaded = true;
    const auto sink = runner::report::make_terse_sink(out, config);
    runner::RunSummary summary;
    summary.total = n;
    std::error_code ec = sink->on_run_start(n, std::nullopt);
    for (const CheckDesc& desc : table.descs) {
      ec = sink->on_check_start(desc);
      // The summary passed here counts the checks before this one: passed is 0 on the first call
      // and n - 1 on the last, and reaches n only for on_run_finish.
      ec = sink->on_result(desc, ok, std::nullopt, {}, summary);
      ++summary.passed;
    }
    // A fixed duration, so the closing summary does not vary with the measured speed.
    summary.exec_time = runner::Duration{1, 0};
    const runner::RunVerdict verdict = sink->on_run_finish(summary);
    benchmark::DoNotOptimize(ec);
    benchmark::DoNotOptimize(verdict);
    bytes = output.bytes();
  }
  record(state, n, bytes);
}

// The oN fit uses the N that record() sets through SetComplexityN, so both sizes must go through
// it.
BENCHMARK(PrettyListing)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);
BENCHMARK(TerseRun)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
