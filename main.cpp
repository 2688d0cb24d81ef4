// The executable `checks`: the library's built-in checks handed to the runner.
#include "runner/main.hpp"

#include "orvex_elf/checks.hpp"

int main(int argc, char** argv) {
  runner::run_and_exit(orvex_elf::builtin_checks(), argc, argv);
}
