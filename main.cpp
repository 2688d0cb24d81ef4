// The executable `checks`: the library's built-in checks handed to the runner.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "orvex_elf/checks.hpp"
#include "runner/run_main.hpp"

int main(int argc, char** argv) {
  // A closed pipe must surface as an output error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = runner::run_main(orvex_elf::builtin_checks(), argc, argv);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Checks that --fail-fast abandoned may still be running. Ending without
  // static destructors keeps them from racing with the teardown of streams
  // and globals those threads still use.
  std::_Exit(status);
}
