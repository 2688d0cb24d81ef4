/*
 * Turns a stop signal into a number in one process-wide atomic, which ordinary code polls through
 * the watch. The text and report functions then work from a list of the running checks, outside
 * the handler. Ending the process by the signal has to come last, since that call does not return.
 */
#include "runner/app/termination.hpp"

#include <unistd.h>

#include <cstdlib>

#include "runner/engine/crash_handlers.hpp"

namespace runner::app {
namespace {

constexpr int kWatched[3] = {SIGTERM, SIGINT, SIGHUP};

// Global because a signal handler is passed no context of its own. 0 means no signal yet; a later
// signal overwrites an earlier one.
std::atomic<int> g_stop_signal{0};

extern "C" void note_stop_signal(int signal_number) {
  g_stop_signal.store(signal_number);
}

}  // namespace

TerminationWatch::TerminationWatch() {
  // Cleared before any handler is installed, so a signal arriving during the loop is not erased.
  g_stop_signal.store(0);
  for (int i = 0; i < 3; ++i) {
    // This call only reads the current disposition into previous_. A skipped signal keeps
    // installed_ false, so the destructor leaves it alone.
    if (::sigaction(kWatched[i], nullptr, &previous_[i]) != 0 ||
        previous_[i].sa_handler == SIG_IGN) {
      continue;  // nohup's SIGHUP, say, stays ignored
    }
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    // System calls that support restarting resume after the handler instead of failing with EINTR
    // in the middle of a check.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed_[i] = ::sigaction(kWatched[i], &action, nullptr) == 0;
  }
}

TerminationWatch::~TerminationWatch() {
  for (int i = 0; i < 3; ++i) {
    if (installed_[i]) {
      ::sigaction(kWatched[i], &previous_[i], nullptr);
    }
  }
}

const std::atomic<int>& TerminationWatch::signal() const {
  return g_stop_signal;
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
  case SIGTERM:
    return "SIGTERM";
  case SIGINT:
    return "SIGINT";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "signal " + std::to_string(signal_number);
  }
}

std::string still_running_text(int signal_number, std::span<const engine::RunningCheck> running) {
  const std::string name = signal_name(signal_number);
  if (running.empty()) {
    return "\n" + name + " received; no test was running\n";
  }
  std::string text = "\n" + name + " received; still running:\n";
  for (const engine::RunningCheck& check : running) {
    text.append("    ").append(check.desc.name).append("\n");
  }
  // A second pass keeps the list of names together, ahead of output that may be long.
  for (const engine::RunningCheck& check : running) {
    if (check.output.empty()) {
      continue;
    }
    text.append("\n---- ").append(check.desc.name).append(" output so far ----\n");
    text += check.output;
    if (check.output.back() != '\n') {
      text += '\n';
    }
  }
  return text;
}

std::error_code finish_terminated_report(ReportSink& report_file,
                                         std::span<const engine::RunningCheck> running,
                                         RunSummary summary) {
  const CheckOutcome terminated = CheckOutcome::failed_with("terminated while running");
  for (const engine::RunningCheck& check : running) {
    // The summary passed here does not yet count this check. From 5 passed and 1 failed with two
    // running, the calls see 1 and then 2 failed, and on_run_finish sees 3 failed of 8. The first
    // error returns at once, without on_run_finish.
    if (std::error_code ec =
            report_file.on_result(check.desc, terminated, std::nullopt, check.output, summary)) {
      return ec;
    }
    ++summary.failed;
  }
  summary.total = summary.passed + summary.failed + summary.ignored + summary.measured;
  return report_file.on_run_finish(summary).error;
}

void die_by_signal(int signal_number) {
  engine::die_by_signal(signal_number);
  // Reached only if the call above returns. It exits without running destructors or atexit
  // handlers, with the shell's status for a signal death, such as 143 for SIGTERM (15).
  std::_Exit(128 + signal_number);
}

}  // namespace runner::app
