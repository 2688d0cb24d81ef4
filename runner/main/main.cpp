// The `main` of a program of registered checks (link `runner_main`).
#include "runner/main.hpp"

int main(int argc, char** argv) {
  runner::run_registered_and_exit(argc, argv);
}
