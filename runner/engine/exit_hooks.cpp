// exit() and quick_exit() while a run is in progress: the calling thread's
// captured output, its notice, and the end of the process with 101.
#include "runner/engine/exit_hooks.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runner/engine/capture.hpp"
#include "runner/engine/dying.hpp"
#include "runner/engine/next_symbol.hpp"
#include "runner/engine/notice.hpp"
#include "runner/model/file_place.hpp"

namespace runner::engine {
namespace {

std::atomic<bool> g_run_in_progress{false};
// The status a check handed to quick_exit(), which its handlers do not get.
std::atomic<int> g_quick_exit_status{0};
inline constexpr int kEndedEarlyStatus = 101;

// The calling thread's captured output, then its notice ("process ended
// early: this thread called exit(0) while running this check"), then the
// end of the process with 101. The results accounted so far are out already:
// the report and the log file write each one whole when it is accounted.
[[noreturn]] void end_run_early(std::string_view call, int status) noexcept {
  if (begin_dying()) {
    // With capture off, a partial line the check printed last may still be
    // held (or, without the streams taken over, sit in stdio).
    std::fflush(stdout);
    std::fflush(stderr);
    write_capture_while_dying();
    std::string message;
    try {
      message.append("process ended early: this thread called ")
          .append(call)
          .append("(")
          .append(std::to_string(status))
          .append(")");
      if (thread_runs_for_check()) {
        message.append(kWhileRunningCheck);
      }
    } catch (...) {
      message.clear();  // out of memory: the notice without its message
    }
    write_fatal_failure_notice(STDERR_FILENO, message, std::nullopt, false);
  }
  remove_temporary();  // a report file's, should the runner be rewriting it now
  ::_exit(kEndedEarlyStatus);
}

// The backstop for an exit() that did not come through the definition below
// (a call bound inside another library): by the time exit handlers run, the
// calling thread's thread_local objects are gone, its capture with them, so
// the notice comes without the captured output.
void on_exit_during_run(int status, void* /*unused*/) {
  if (g_run_in_progress.load()) {
    end_run_early("exit", status);
  }
}

void on_quick_exit_during_run() {
  if (g_run_in_progress.load()) {
    end_run_early("quick_exit", g_quick_exit_status.load());
  }
}

}  // namespace

RunInProgress::RunInProgress() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::on_exit(on_exit_during_run, nullptr);
    std::at_quick_exit(on_quick_exit_during_run);
  });
  g_run_in_progress.store(true);
}

RunInProgress::~RunInProgress() {
  g_run_in_progress.store(false);
}

void leave_run_in_forked_child() noexcept {
  g_run_in_progress.store(false);
}

}  // namespace runner::engine

// exit() first destroys the calling thread's thread_local objects, its capture
// among them, and only then runs the exit handlers; a run in progress is
// therefore ended here, before that.
extern "C" __attribute__((noreturn)) void exit(int status) noexcept {
  static const auto next = runner::engine::next_symbol<void (*)(int)>("exit");
  if (runner::engine::g_run_in_progress.load()) {
    runner::engine::end_run_early("exit", status);
  }
  if (next != nullptr) {
    next(status);
  }
  std::_Exit(status);
}

// quick_exit's handlers are not told the status; it is noted here on the way.
extern "C" __attribute__((noreturn)) void quick_exit(int status) noexcept {
  static const auto next = runner::engine::next_symbol<void (*)(int)>("quick_exit");
  runner::engine::g_quick_exit_status.store(status);
  if (next != nullptr) {
    next(status);
  }
  std::_Exit(status);
}
