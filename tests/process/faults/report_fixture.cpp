// Checks that a report file must survive: one that changes the working
// directory, one that calls exit(3), one that hangs after printing (for the
// signals a test runner sends), and failures whose own text the report file
// carries as the message. Run through the entry a user's main calls.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runner/assert.hpp"
#include "runner/check.hpp"
#include "runner/failure.hpp"
#include "runner/main.hpp"

namespace {

void passes() {}
void changes_directory() {
  if (::chdir("/") != 0) {
    runner::fail_check("chdir failed");
  }
}
void calls_exit_3() {
  std::exit(3);
}
void hangs() {
  std::printf("hung check's output\n");
  std::printf("a partial line");
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
void fails_with_text() {
  std::printf("printed first\n");
  runner::fail_check("the failure's own text\nits second line");
}
void assertion_fails() {
  std::printf("printed first\n");
  const int answer = 41;
  ORVEX_ASSERT_EQ(answer, 42);
}

runner::CheckEntry entry(std::string_view name, runner::CheckFn body) {
  runner::CheckEntry e;
  e.desc.name = name;
  e.desc.source_path = "tests/process/faults/report_fixture.cpp";
  e.desc.start_line = 1;
  e.desc.start_col = 1;
  e.check = body;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  static const runner::CheckEntry table[] = {
      entry("report::a_passes", passes),
      entry("report::b_changes_directory", changes_directory),
      entry("report::c_passes", passes),
      entry("report::exit_3", calls_exit_3),
      entry("report::fails_assertion", assertion_fails),
      entry("report::fails_with_text", fails_with_text),
      entry("report::hangs", hangs),
  };
  runner::run_and_exit(table, argc, argv);
}
