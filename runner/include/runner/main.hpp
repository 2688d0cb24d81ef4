// The way in for a program of checks: the table of registered checks, and
// one call that runs a table and ends the process as `checks` does.
//
// Link the library `runner_main` to get a `main` that calls
// run_registered_and_exit(argc, argv); a program with its own `main` calls it
// (or run_and_exit with a table of its own) instead.
//
// Running takes over process-wide things for the rest of the process: the
// standard streams (std::cout, std::cerr, std::clog, stdout and stderr are
// redirected per thread to capture what checks print), signal handlers
// (SIGPIPE ignored; SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and
// std::terminate report the failing check) and the thread-start interposer
// (pthread_create, so that threads a check starts share its capture).
#pragma once

#include <span>

#include "runner/check.hpp"

namespace runner {

// Every check registered with the ORVEX_ macros (runner/register.hpp), one
// per row for table-driven checks, sorted by name in ascending byte order;
// built on the first call, after static initialisation, and kept for the
// process. Duplicate names stay (the run rejects the table).
[[nodiscard]] std::span<const CheckEntry> registered_checks();

// Ignores SIGPIPE (a closed pipe is an output error, not the end of the
// process), hands `table` and the arguments to run_main, flushes the C++ and
// C standard streams and ends the process with run_main's status: through
// exit() (exit handlers, static destructors, coverage data, leak checks) when
// no thread of a check is still alive; else through _exit(), after writing
// coverage data and running the leak check of a program built with them, so
// that static destructors do not race with checks that --fail-fast abandoned
// or threads a check left running.
[[noreturn]] void run_and_exit(std::span<const CheckEntry> table, int argc, char** argv);

// run_and_exit with registered_checks().
[[noreturn]] void run_registered_and_exit(int argc, char** argv);

}  // namespace runner
