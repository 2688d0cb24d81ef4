// Running the check list: each check on a thread of its own named after it,
// one at a time or at most N at once, results accounted in arrival order,
// time-limit warnings for long runners, and fail-fast.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/engine/executor.hpp"
#include "runner/engine/thread_executor.hpp"
#include "runner/model/fatal_error.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/report_sink.hpp"
#include "runner/model/time.hpp"
#include "runner/threads.hpp"

namespace runner {

struct SchedulerSettings {
  std::size_t threads = 1;  // N, at least 1
  bool run_checks = true;   // false: every entry is reported Ignored
  bool fail_fast = false;
  ExecSettings exec;
  // How long a check runs before its time-limit warning (N > 1 only).
  std::chrono::nanoseconds warn_after{std::chrono::seconds(60)};
  // Of each check's thread (QUOR_MIN_STACK, read before the run).
  std::size_t stack_size = kDefaultCheckStackSize;
  // Threads that create check threads; unset: creator_count(threads).
  std::optional<std::size_t> creators;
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
  // An output error stops the list. Takes the result, its output with it.
  [[nodiscard]] virtual std::error_code account(CompletedCheck done) = 0;
};

enum class ListEnd { Completed, StoppedByFailFast };
// How the list ended, the first output error, or a fatal error (a thread
// that could not be created for a reason other than EAGAIN).
using ListResult = std::variant<ListEnd, std::error_code, FatalError>;

// Calls on_check_start for each entry just before starting it,
// on_time_limit_warning (N > 1), and hands each result to `accounting`;
// each check runs on a new thread of its own.
// The list holds the entries themselves, or points at them (a run's list
// points into the table, which it does not copy).
[[nodiscard]] ListResult run_check_list(std::span<const CheckEntry* const> list,
                                        const SchedulerSettings& settings,
                                        const SchedulerWorld& world, ReportSink& sink,
                                        Accounting& accounting);
[[nodiscard]] ListResult run_check_list(const std::vector<CheckEntry>& list,
                                        const SchedulerSettings& settings,
                                        const SchedulerWorld& world, ReportSink& sink,
                                        Accounting& accounting);

// The same with the checks run by `executor`, whose own settings say how
// many run at once; `settings.exec` and `settings.run_checks` are the
// executor's concern and not read here.
[[nodiscard]] ListResult run_check_list(std::span<const CheckEntry* const> list,
                                        const SchedulerSettings& settings,
                                        const MonotonicClock& clock, Executor& executor,
                                        ReportSink& sink, Accounting& accounting);
[[nodiscard]] ListResult run_check_list(const std::vector<CheckEntry>& list,
                                        const SchedulerSettings& settings,
                                        const MonotonicClock& clock, Executor& executor,
                                        ReportSink& sink, Accounting& accounting);

}  // namespace runner
