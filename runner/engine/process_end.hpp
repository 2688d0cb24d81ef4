// How a process that ran checks ends: through exit() when no thread of a
// check is left, so that leak checkers, coverage, exit handlers and the
// sanitizers' statuses work as in any program; at once otherwise, after
// writing the coverage data and looking for leaks.
#pragma once

namespace runner::engine {

// The threads that run for checks: check threads and every thread a check
// (or a thread it started) starts. Counted from just before their creation,
// on the creating thread, so that one still starting is never missed; a
// failed creation takes its count back.
void count_thread_for_check() noexcept;
void uncount_thread_for_check() noexcept;

// First thing on a counted thread: it stays counted until its thread_local
// objects are gone. The count synchronises with nothing a
// ThreadSanitizer build could take for an order between two such threads.
void hold_thread_count() noexcept;

// Whether a counted thread is still alive.
[[nodiscard]] bool threads_for_checks_alive() noexcept;

// Ends the process with `status`, its output already flushed. With no thread
// of a check alive: exit(status), which runs the exit handlers and static
// destructors, writes coverage data, and lets LeakSanitizer and
// ThreadSanitizer set the status as they do for any program. With one alive
// (fail-fast abandoned it, or an error ended the run), destructors would pull
// the process from under it: the coverage data is written and LeakSanitizer
// looks for leaks (ending the process with its exit code when it finds
// some), each only in a program that has them, then _exit(status).
[[noreturn]] void end_process(int status) noexcept;

}  // namespace runner::engine
