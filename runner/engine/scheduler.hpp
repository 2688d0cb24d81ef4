// Running the check list: each check on a thread of its own named after it,
// one at a time or at most N at once, results accounted in arrival order,
// time-limit warnings for long runners, and fail-fast.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/engine/spawn.hpp"
#include "runner/env.hpp"
#include "runner/model/fatal_error.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/report_sink.hpp"
#include "runner/model/time.hpp"

namespace runner {

inline constexpr std::string_view kSpawnFailed = "failed to spawn thread to run test: ";

// What a check's thread needs to know; copied into the thread.
struct ExecSettings {
  bool capture = true;              // !no_capture
  std::optional<TimeOptions> time;  // measure exec times; --ensure-time limit
};

// Runs one Check or BenchmarkAsCheck body on the calling thread: capture on
// when asked, the instant noted when timed, the body called once, the
// outcome decided, the captured bytes copied into `output`. A body that ends
// its thread (pthread_exit, cancellation) never returns here: its failure is
// handed to `on_thread_end` instead, and the thread goes on ending.
[[nodiscard]] CompletedCheck execute_check(
    const CheckEntry& entry, const ExecSettings& settings, const MonotonicClock& clock,
    const std::function<void(CompletedCheck)>& on_thread_end = {});

// One finished check on its way to the runner; `slot` is its place in the list.
struct ResultMessage {
  std::size_t slot = 0;
  CompletedCheck done;
};

// Unbounded, many senders, one receiver.
class ResultQueue {
 public:
  void send(ResultMessage message);
  // The oldest message; waits at most `timeout` (forever when nullopt, not at
  // all when zero). nullopt when the time ran out first.
  [[nodiscard]] std::optional<ResultMessage> receive(
      std::optional<std::chrono::nanoseconds> timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ResultMessage> messages_;
};

struct SchedulerSettings {
  std::size_t threads = 1;  // N, at least 1
  bool run_checks = true;   // false: every entry is reported Ignored
  bool fail_fast = false;
  ExecSettings exec;
  // How long a check runs before its time-limit warning (N > 1 only).
  std::chrono::nanoseconds warn_after{std::chrono::seconds(60)};
  // Of each check's thread (QUOR_MIN_STACK, read before the run).
  std::size_t stack_size = kDefaultCheckStackSize;
};

// The outside world of a run: the clock and thread factory must outlive
// checks that fail-fast abandons (they keep running after the runner returns).
struct SchedulerWorld {
  const MonotonicClock& clock;
  ThreadFactory& threads;
};

// Takes each finished check on the runner's thread, in arrival order: the
// log line, the sink's on_result and the counters live above the engine.
class Accounting {
 public:
  virtual ~Accounting() = default;
  // An output error stops the list.
  [[nodiscard]] virtual std::error_code account(const CompletedCheck& done) = 0;
};

enum class ListEnd { Completed, StoppedByFailFast };
// How the list ended, the first output error, or a fatal error (a thread
// that could not be created for a reason other than EAGAIN).
using ListResult = std::variant<ListEnd, std::error_code, FatalError>;

// Calls on_check_start for each entry just before starting it,
// on_time_limit_warning (N > 1), and hands each result to `accounting`.
[[nodiscard]] ListResult run_check_list(const std::vector<CheckEntry>& list,
                                        const SchedulerSettings& settings,
                                        const SchedulerWorld& world, ReportSink& sink,
                                        Accounting& accounting);

}  // namespace runner
