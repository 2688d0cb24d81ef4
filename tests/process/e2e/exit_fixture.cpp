// Two checks, one of which ends the whole process from its body: the end a
// test engine must not take for a pass.
#include <array>
#include <cstdlib>

#include "runner/run_main.hpp"

namespace {

void calls_exit() {
  std::_Exit(0);
}
void passes() {}

constexpr runner::CheckEntry check(std::string_view name, runner::CheckFn fn) {
  runner::CheckEntry e;
  e.desc.name = name;
  e.desc.source_path = "tests/process/e2e/exit_fixture.cpp";
  e.check = fn;
  return e;
}

constexpr std::array kTable = {check("exits::calls_exit", calls_exit),
                               check("exits::passes", passes)};

}  // namespace

int main(int argc, char** argv) {
  return runner::run_main(kTable, argc, argv);
}
