// The crash handlers: the failing thread's captured output, its notice, and
// the death the failure would have brought.
#include "runner/engine/crash_handlers.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "runner/engine/alt_stack.hpp"
#include "runner/engine/backtrace.hpp"
#include "runner/engine/body.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/dying.hpp"
#include "runner/engine/notice.hpp"
#include "runner/model/file_place.hpp"
#include "runner/source_location.hpp"

namespace runner::engine {
namespace {

inline constexpr std::string_view kNoActiveException =
    "terminate called without an active exception";

struct FatalSignal {
  int number;
  std::string_view text;
};
inline constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "process killed by signal SIGSEGV (segmentation fault)"},
    {SIGBUS, "process killed by signal SIGBUS (bus error)"},
    {SIGFPE, "process killed by signal SIGFPE (floating point exception)"},
    {SIGILL, "process killed by signal SIGILL (illegal instruction)"},
    {SIGABRT, "process killed by signal SIGABRT (aborted)"},
};

// Async-signal-safe apart from reading the capture without its lock when the
// lock is taken (see CaptureBuffer::write_to_fd_while_dying).
void on_fatal_signal(int signal_number, siginfo_t* /*info*/, void* /*context*/) {
  const int saved_errno = errno;
  if (begin_dying()) {
    write_capture_while_dying();
    std::string_view text = "process killed by a fatal signal";
    for (const FatalSignal& s : kFatalSignals) {
      if (s.number == signal_number) {
        text = s.text;
      }
    }
    // Only a check's thread, or a thread it started, has a capture (with
    // capture off, no thread has one and the message names only the signal).
    char message[128];
    std::size_t length = std::min(text.size(), sizeof message);
    std::memcpy(message, text.data(), length);
    if (thread_captures() && length + kWhileRunningCheck.size() <= sizeof message) {
      std::memcpy(message + length, kWhileRunningCheck.data(), kWhileRunningCheck.size());
      length += kWhileRunningCheck.size();
    }
    write_fatal_failure_notice(STDERR_FILENO, std::string_view(message, length), std::nullopt,
                               true);
  }
  die_by_signal(signal_number);
  errno = saved_errno;
}

[[noreturn]] void on_terminate() noexcept {
  if (begin_dying()) {
    write_capture_while_dying();
    std::optional<SourceLocation> where;
    std::string message;
    try {
      if (const std::exception_ptr error = std::current_exception()) {
        message = failure_notice_message(classify_failure(error, where));
      } else {
        message = kNoActiveException;
      }
    } catch (...) {
      message.clear();  // out of memory: the notice without its message
    }
    write_fatal_failure_notice(STDERR_FILENO, message, where, false);
  }
  std::abort();
}

// Loading the unwinder is a dlopen several KiB deep: it is done on a short
// thread with a stack of its own, so that the runner's thread needs no large
// stack (ulimit -s); on the calling thread when no thread can be had.
void prepare_backtrace() noexcept {
  constexpr std::size_t kPrepareStack = 256 * 1024;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    backtrace::prepare();
    return;
  }
  pthread_t thread;
  const bool started =
      ::pthread_attr_setstacksize(&attributes, kPrepareStack) == 0 && ::pthread_create(
                                                                          &thread, &attributes,
                                                                          [](void*) -> void* {
                                                                            backtrace::prepare();
                                                                            return nullptr;
                                                                          },
                                                                          nullptr) == 0;
  ::pthread_attr_destroy(&attributes);
  if (started) {
    ::pthread_join(thread, nullptr);
  } else {
    backtrace::prepare();
  }
}

}  // namespace

void die_by_signal(int signal_number) noexcept {
  remove_temporary();  // a report file's, should the runner be rewriting it now
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

void install_crash_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    prepare_backtrace();
    std::set_terminate(on_terminate);
    // The installing thread (the runner's) keeps its alternate stack for the
    // life of the process: made in static storage and never destroyed, so
    // that neither exit nor a leak checker at exit finds it (a pointer to it
    // on the heap, never read, is not kept where a leak checker looks).
    alignas(AltSignalStack) static unsigned char runner_alt_stack[sizeof(AltSignalStack)];
    new (runner_alt_stack) AltSignalStack;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const FatalSignal& s : kFatalSignals) {
      ::sigaction(s.number, &action, nullptr);
    }
  });
}

}  // namespace runner::engine
