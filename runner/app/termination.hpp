// A run that a test runner may end with a signal (SIGTERM at its timeout,
// SIGINT, SIGHUP): the handler only notes the signal; the runner's wait loop
// sees it and ends the run on the runner's thread, where it may write files.
#pragma once

#include <signal.h>

#include <atomic>
#include <span>
#include <string>

#include "runner/engine/executor.hpp"
#include "runner/model/report_sink.hpp"
#include "runner/output.hpp"

namespace runner::app {

// While alive, SIGTERM, SIGINT and SIGHUP (each unless ignored when the run
// started) set signal() instead of ending the process. The dispositions
// before it are put back when it ends. One at a time.
class TerminationWatch {
 public:
  TerminationWatch();
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  [[nodiscard]] const std::atomic<int>& signal() const;

 private:
  struct sigaction previous_[3] = {};
  bool installed_[3] = {};
};

// "SIGTERM", "SIGINT", "SIGHUP", else "signal {number}".
[[nodiscard]] std::string signal_name(int signal_number);

// On standard error: "\n{signal} received; still running:\n" and a line
// "    {name}" per check, then for each one that printed something
// "\n---- {name} output so far ----\n{output}", a line feed added when the
// output ends without one. "\n{signal} received; no test was running\n" when
// none was.
[[nodiscard]] std::string still_running_text(int signal_number,
                                             std::span<const engine::RunningCheck> running);

// The report file's end after the signal: each running check as a failure
// with the message "terminated while running" and its output so far, then
// on_run_finish with every accounted result and these (total and failed
// grown by them).
[[nodiscard]] std::error_code finish_terminated_report(
    ReportSink& report_file, std::span<const engine::RunningCheck> running, RunSummary summary);

// Ends the process by `signal_number` with its default action.
[[noreturn]] void die_by_signal(int signal_number);

}  // namespace runner::app
