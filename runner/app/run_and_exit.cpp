// Running a table and ending the process, for `main` functions.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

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
  // Checks that --fail-fast abandoned may still be running. Ending without
  // static destructors keeps them from racing with the teardown of streams
  // and globals those threads still use.
  std::_Exit(status);
}

void run_registered_and_exit(int argc, char** argv) {
  run_and_exit(registered_checks(), argc, argv);
}

}  // namespace runner
