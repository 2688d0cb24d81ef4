// The executable `checks`: the library's built-in checks handed to the runner.
#include <csignal>

#include "orvex_elf/checks.hpp"
#include "runner/engine/run_main.hpp"

int main(int argc, char** argv) {
  // A closed pipe must surface as an output error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return runner::run_main(orvex_elf::builtin_checks(), argc, argv);
}
