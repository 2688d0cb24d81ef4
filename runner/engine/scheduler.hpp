// Running the check list: at most N checks at once, each started through an
// executor, results accounted one at a time in arrival order, time-limit
// warnings for long runners, and fail-fast.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/engine/executor.hpp"
#include "runner/model/fatal_error.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/report_sink.hpp"
#include "runner/model/result.hpp"
#include "runner/model/time.hpp"

namespace runner::engine {

struct SchedulerSettings {
  std::size_t threads = 1;  // N, at least 1
  bool fail_fast = false;
  // False when every check is reported ignored without running (--bench
  // alone): then no check is serial.
  bool run_checks = true;
  // How long a check runs before its time-limit warning (N > 1 only).
  std::chrono::nanoseconds warn_after{std::chrono::seconds(60)};
  // Set (to a signal's number, by its handler) when the run must end now:
  // the list looks at it at least every stop_poll and, once the results
  // already handed back are accounted, stops with Interrupted before starting
  // another check; the sink's on_tick is called as often.
  const std::atomic<int>* stop_signal = nullptr;
  std::chrono::nanoseconds stop_poll{std::chrono::milliseconds(50)};
};

// Takes each finished check on the runner's thread, in arrival order: the
// log line, the sink's on_result and the counters live above the engine.
class Accounting {
 public:
  virtual ~Accounting() = default;
  // An output error stops the list. Takes the result, its output with it.
  [[nodiscard]] virtual std::error_code account(CompletedCheck done) = 0;
};

// Interrupted: stop_signal was set; the checks still running keep running.
enum class ListEnd { Completed, StoppedByFailFast, Interrupted };
// How the list ended, the first output error, or a fatal error (a check the
// executor could not start).
using ListResult = Result<ListEnd>;

// Calls on_check_start for each entry just before `executor` starts it,
// at most `settings.threads` started and not yet accounted, then
// on_time_limit_warning (N > 1) and `accounting` for each result, one at a
// time in arrival order: before each, the slots freed by the results before
// it are filled again. A serial check (CheckDesc::serial) that will run waits
// in its place in the list until every started check is accounted, and
// nothing starts after it until its own result is: no check starts out of
// list order. The list holds the entries themselves, or points at
// them (a run's list points into the table, which it does not copy).
[[nodiscard]] ListResult run_check_list(std::span<const CheckEntry* const> list,
                                        const SchedulerSettings& settings,
                                        const MonotonicClock& clock, Executor& executor,
                                        ReportSink& sink, Accounting& accounting);
[[nodiscard]] ListResult run_check_list(const std::vector<CheckEntry>& list,
                                        const SchedulerSettings& settings,
                                        const MonotonicClock& clock, Executor& executor,
                                        ReportSink& sink, Accounting& accounting);

}  // namespace runner::engine
