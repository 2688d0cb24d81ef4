// The runner's entry: hands a table of checks and the process arguments to
// the runner and returns the process's exit status (0, or 101).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/env.hpp"
#include "runner/output.hpp"
#include "runner/threads.hpp"

namespace runner {

// Everything outside the runner that a listing or a run touches. Objects
// that check threads use (clock, threads, env) must outlive any check that
// --fail-fast abandons.
struct RunnerWorld {
  const Env& env;
  Output& out;  // standard output: every report
  Output& err;  // standard error: "error: ..." lines and the --logfile warning
  bool stdout_is_terminal = false;
  const MonotonicClock& clock;
  ThreadFactory& threads;
  const WallClock& wall_clock;  // the shuffle seed when none is given
  // The processors the process may use (its CPU affinity and quota): the
  // thread count when neither --test-threads nor QUOR_TEST_THREADS says
  // (unset or unknown: 1), and, at the start of a run, how many threads keep
  // spare check threads ready (unset or unknown: the hardware's count).
  std::function<std::optional<std::size_t>()> processors = {};
  // Sets up the process-wide hooks (capture of the standard streams when
  // `capture`, the crash handlers), once, before the first check starts;
  // unset: a run changes nothing of the process.
  std::function<void(bool capture)> install_hooks = {};
};

// `table` must be sorted by name in ascending byte order, its names unique
// and non-empty, each entry holding the body its kind needs; any other table
// is a fatal error (check_table), before anything is listed or run. `args`
// holds the process arguments, program name first, as bytes. Returns 0 after
// the help text, a completed listing or a run without failures; 101 after an
// option error ("error: {message}\n" on err), an output error ("error: io
// error when listing tests: {error}\n" on err), a run with failures, or a
// fatal error (the failure notice of the runner's thread, on err), including
// an argument that is not valid UTF-8.
[[nodiscard]] int run_main(std::span<const CheckEntry> table, std::span<const std::string> args,
                           const RunnerWorld& world);

// The process-facing entry: the real environment, standard output and
// error, the terminal test on descriptor 1, the steady and system clocks,
// the processors of the process and real threads.
// It takes over process-wide things for the rest of the process: stdout's
// buffering, the standard streams (std::cout, std::cerr, std::clog, stdout and
// stderr dispatch per thread into check captures), the handlers of SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT and std::terminate, and pthread_create
// (interposed, so that threads a check starts share its capture). Use
// run_and_exit (runner/main.hpp) to end the process as `checks` does.
[[nodiscard]] int run_main(std::span<const CheckEntry> table, int argc, char** argv);

}  // namespace runner
