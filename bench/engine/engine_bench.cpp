// Engine costs that grow with the table: exact selection by binary search
// against the plain linear rule, the shuffle, the per-check overhead of both
// schedulers (a thread per check) with trivial bodies, and the capture's
// per-write and per-started-thread costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/app/accounting.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/scheduler.hpp"
#include "runner/engine/selection.hpp"
#include "runner/engine/shuffle.hpp"
#include "runner/engine/standard_streams.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/engine/thread_executor.hpp"

namespace runner::engine {
namespace {

void pass() {}

// About 200 us of work on the calling thread.
void spin_200us() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (std::chrono::steady_clock::now() < until) {
  }
}

struct Table {
  std::vector<std::string> names;
  std::vector<CheckEntry> entries;
};

const Table& table_of(std::size_t size, CheckFn body = pass) {
  static std::map<std::pair<std::size_t, CheckFn>, Table> tables;
  Table& t = tables[{size, body}];
  if (t.entries.empty()) {
    for (std::size_t i = 0; i < size; ++i) {
      t.names.push_back("module_" + std::to_string(i % 97) + "::check_" + std::to_string(i));
    }
    std::sort(t.names.begin(), t.names.end());
    for (const std::string& name : t.names) {
      CheckEntry e;
      e.desc.name = name;
      e.check = body;
      t.entries.push_back(e);
    }
  }
  return t;
}

SelectionRules exact_filters(const Table& t, std::size_t count) {
  SelectionRules rules;
  rules.exact = true;
  for (std::size_t i = 0; i < count; ++i) {
    rules.filters.push_back(t.names[(i * 7919) % t.names.size()]);
  }
  return rules;
}

void BM_SelectExactBinarySearch(benchmark::State& state) {
  const Table& t = table_of(static_cast<std::size_t>(state.range(0)));
  const SelectionRules rules = exact_filters(t, 100);
  for (auto _ : state) {
    benchmark::DoNotOptimize(select_checks(t.entries, rules));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectExactBinarySearch)->Arg(10'000)->Arg(100'000);

// The same selection by comparing every name with every filter.
void BM_SelectExactLinearRule(benchmark::State& state) {
  const Table& t = table_of(static_cast<std::size_t>(state.range(0)));
  const SelectionRules rules = exact_filters(t, 100);
  for (auto _ : state) {
    std::vector<CheckEntry> kept;
    for (const CheckEntry& e : t.entries) {
      if (std::any_of(rules.filters.begin(), rules.filters.end(),
                      [&](const std::string& f) { return name_matches(e.desc.name, f, true); })) {
        kept.push_back(e);
      }
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectExactLinearRule)->Arg(10'000)->Arg(100'000);

void BM_Shuffle(benchmark::State& state) {
  const Table& t = table_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<CheckEntry> list = t.entries;
    shuffle_checks(list, 42);
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Shuffle)->Arg(10'000)->Arg(100'000);

// Every check of these benchmarks passes, so the quiet sink's verdict holds.
using NullSink = QuietSink;

// Per check: thread creation with its stack, capture on, the result queue,
// joining and accounting.
void run_list(benchmark::State& state, const Table& t) {
  SchedulerSettings settings;
  settings.threads = static_cast<std::size_t>(state.range(0));
  ThreadExecutorSettings exec;
  exec.threads = settings.threads;
  exec.creators = creator_count(settings.threads, std::thread::hardware_concurrency());
  for (auto _ : state) {
    NullSink sink;
    app::LogFile log;
    app::Accountant accountant(sink, log, RunSummary{});
    const std::unique_ptr<Executor> executor =
        make_thread_executor(exec, steady_monotonic_clock(), system_thread_factory());
    benchmark::DoNotOptimize(
        run_check_list(t.entries, settings, steady_monotonic_clock(), *executor, sink, accountant));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.entries.size()));
}

void BM_SchedulerPerCheck(benchmark::State& state) {
  run_list(state, table_of(2'000));
}
BENCHMARK(BM_SchedulerPerCheck)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bodies that work: the concurrent scheduler should approach N times faster.
void BM_SchedulerBusyChecks(benchmark::State& state) {
  run_list(state, table_of(400, spin_200us));
}
BENCHMARK(BM_SchedulerBusyChecks)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One short line into a capture, through C stdio and through std::cout.
void BM_CapturedWrite(benchmark::State& state) {
  install_capture();
  auto buffer = std::make_shared<CaptureBuffer>();
  const CaptureScope scope(buffer);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      std::printf("line %d\n", 7);
    } else {
      std::cout << "line " << 7 << '\n';
    }
  }
}
BENCHMARK(BM_CapturedWrite)->Arg(0)->Arg(1);

// A check's printing as the runner sees it: a fresh capture, 10 KiB in 160
// lines through std::cout (or the same loop printing nothing), the captured
// bytes handed over at the end. Arg 2: the capture readable while the check
// runs, as in a run for a test runner (every write takes the lock).
void BM_CheckPrinting10KiB(benchmark::State& state) {
  install_capture();
  const std::string line(63, 'x');
  std::size_t kept = 0;
  for (auto _ : state) {
    auto buffer = std::make_shared<CaptureBuffer>();
    if (state.range(0) == 2) {
      buffer->mark_shared();
    }
    {
      const CaptureScope scope(buffer);
      for (int i = 0; i < 160; ++i) {
        if (state.range(0) != 0) {
          std::cout << line << '\n';
        } else {
          benchmark::DoNotOptimize(line.data());
        }
      }
    }
    kept += buffer->take().size();
  }
  benchmark::DoNotOptimize(kept);
}
BENCHMARK(BM_CheckPrinting10KiB)->Arg(0)->Arg(1)->Arg(2);

// A thread started and joined by a capturing thread: it inherits the capture
// (and an alternate signal stack).
void BM_StartedThreadWhileCapturing(benchmark::State& state) {
  install_capture();
  auto buffer = std::make_shared<CaptureBuffer>();
  const CaptureScope scope(buffer);
  for (auto _ : state) {
    std::thread([] {}).join();
  }
}
BENCHMARK(BM_StartedThreadWhileCapturing)->UseRealTime();

}  // namespace
}  // namespace runner::engine

BENCHMARK_MAIN();
