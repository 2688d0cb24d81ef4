// The handling of failures that cannot be caught: std::terminate and the
// fatal signals.
#pragma once

namespace runner::engine {

// Sets up, once per process, the handling of failures that cannot be caught
// (std::terminate; SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the failing
// thread's captured output goes to standard output, then the failure notice
// (naming the thread and the signal) to standard error, with nothing else
// interleaving, and the process dies as it would have.
void install_crash_handlers();

// Removes a report file's temporary file should one exist, then raises
// `signal_number` with its default action, unblocked. Async-signal-safe.
void die_by_signal(int signal_number) noexcept;

}  // namespace runner::engine
