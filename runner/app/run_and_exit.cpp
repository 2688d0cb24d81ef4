// Running a table and ending the process, for `main` functions.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "runner/engine/process_end.hpp"
#include "runner/main.hpp"
#include "runner/run_main.hpp"

namespace runner {

void run_and_exit(std::span<const CheckEntry> table, int argc, char** argv) {
  // A closed pipe must surface as an output error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = run_main(table, argc, argv);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Through exit() when no thread of a check is left; checks that
  // --fail-fast abandoned, or threads a check left running, would race with
  // the teardown of the streams and globals they use, so with them alive the
  // process ends without it.
  engine::end_process(status);
}

void run_registered_and_exit(int argc, char** argv) {
  run_and_exit(registered_checks(), argc, argv);
}

}  // namespace runner
