// Cost per result of the JSON and JUnit reports: runs of 10,000 and 100,000
// failing checks with 1 KiB of captured output each, into an output that
// counts and drops the bytes. Time and heap per result should stay flat from
// one size to the other (linear growth); the JUnit sink keeps a copy of every
// result until the run ends, so its peak heap grows with the run.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/common/generated_descs.hpp"
#include "runner/check.hpp"
#include "runner/model/outcome.hpp"
#include "runner/report/sinks.hpp"
#include "tests/support/outputs.hpp"

// Heap accounting for the whole program: live bytes and their peak since the
// last reset, from the allocator's own block sizes.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

// GCC takes free() in a replaced operator delete for a mismatch with the
// operator new it sees; here both sides are these two functions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) {
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
  }
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

using runner::CheckDesc;

using runner::DiscardOutput;

// 1 KiB of what a failing check prints: 16 lines of 64 bytes, one holding a
// quote and a tab so the escaping paths are taken.
std::string captured_output() {
  std::string out;
  for (int line = 0; line < 16; ++line) {
    std::string text = "assertion left == right, line " + std::to_string(line) + " \"x\"\t";
    text.resize(63, '.');
    out += text + "\n";
  }
  return out;
}

// Sends one run of `n` failing checks through `sink`.
void run(runner::ReportSink& sink, const bench::GeneratedDescs& table, const std::string& output) {
  const runner::CheckOutcome failed = runner::CheckOutcome::failed();
  runner::RunSummary summary;
  summary.total = table.descs.size();
  std::error_code ec = sink.on_run_start(summary.total, std::nullopt);
  for (const CheckDesc& desc : table.descs) {
    ec = sink.on_check_start(desc);
    ec = sink.on_result(desc, failed, runner::Duration{0, 1'500'000}, output, summary);
    ++summary.failed;
  }
  summary.exec_time = runner::Duration{2, 250'000'000};
  const runner::RunVerdict verdict = sink.on_run_finish(summary);
  benchmark::DoNotOptimize(ec);
  benchmark::DoNotOptimize(verdict);
}

template <auto Make>
void Report(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bench::GeneratedDescs& table = bench::generated_descs(n);
  const std::string output = captured_output();
  std::size_t bytes = 0;
  std::size_t peak_growth = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    DiscardOutput out;
    {
      const auto sink = Make(out);
      run(*sink, table, output);
    }
    peak_growth = g_peak.load() - base;
    bytes = out.bytes();
  }
  state.SetComplexityN(static_cast<benchmark::IterationCount>(n));
  state.counters["per_result"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  state.counters["out_bytes"] = static_cast<double>(bytes);
  state.counters["peak_heap"] = static_cast<double>(peak_growth);
  state.counters["heap_per_result"] = static_cast<double>(peak_growth) / static_cast<double>(n);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["maxrss_kib"] = static_cast<double>(usage.ru_maxrss);
}

BENCHMARK(Report<runner::report::make_json_sink>)
    ->Name("JsonRun")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(Report<runner::report::make_junit_sink>)
    ->Name("JunitRun")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
