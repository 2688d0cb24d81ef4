// A program made only of registered checks and runner_main, as a user
// builds one: its whole report and status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/child_process.hpp"

namespace {

// Both tests run a built program through run_child and compare its whole output, error stream and
// exit status with literal text, so a changed blank line fails them. A listing has nothing that
// varies and is compared as it is. The output of a real run first goes through masked, which puts
// fixed words in place of the parts that differ between runs. Line numbers are not masked: they
// are looked up from markers in the child's source.
TEST(RegisteredProgram, ListsTheSortedTable) {
  const plumbing_test::ChildResult r = plumbing_test::run_child(REGISTERED_PROGRAM, {"--list"});
  // The list is ordered by full name, not by place in the source: panics_as_told is registered
  // third but comes first, since 'n' sorts before 's' in "passes".
  EXPECT_EQ(r.out,
            "prog::panics_as_told: test\nprog::passes: test\nprog::records_two: test\n"
            "prog::remainder::even: test\nprog::remainder::odd: test\nprog::skipped: test\n\n"
            "6 tests, 0 benchmarks\n");
  EXPECT_EQ(r.err, "");
  // WEXITSTATUS has a meaning only for a child that exited normally, so a child killed by a signal
  // has to stop the test here.
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

// Thread ids, columns (the compiler's own) and the run time vary: they
// become TID, C and T.
std::string masked(std::string text, const std::string& file) {
  // The three characters skipped are the quote, the space and the bracket, so "' (4711)" becomes
  // "' (TID)". The search goes on from at + 1, past the match just handled, or it would find the
  // same one forever.
  for (std::size_t at = text.find("' ("); at != std::string::npos; at = text.find("' (", at + 1)) {
    const std::size_t end = text.find(')', at);
    text.replace(at + 3, end - at - 3, "TID");
  }
  for (std::size_t at = text.find(file + ":"); at != std::string::npos;
       at = text.find(file + ":", at + 1)) {
    // The line number stays and only the column goes: "file:12:3:" becomes "file:12:C:".
    const std::size_t line_end = text.find(':', at + file.size() + 1);
    const std::size_t column_end = text.find(':', line_end + 1);
    text.replace(line_end + 1, column_end - line_end - 1, "C");
  }
  const std::size_t finished = text.find("finished in ");
  if (finished != std::string::npos) {
    const std::size_t end = text.find('s', finished + 12);
    text.replace(finished + 12, end - finished - 12, "T");
  }
  return text;
}

TEST(RegisteredProgram, RunsEachCheckToItsOwnOutcome) {
  const std::string file = "tests/main/registered_program.cpp";
  // A line of 0 counts as marker not found and ends the test before any expected text is built
  // from it.
  const unsigned line = plumbing_test::find_marked_line(file, "marker: first expect").first;
  ASSERT_NE(line, 0u);
  const unsigned row_line = plumbing_test::find_marked_line(file, "marker: row").first;
  ASSERT_NE(row_line, 0u);
  const plumbing_test::ChildResult r =
      plumbing_test::run_child(REGISTERED_PROGRAM, {"--test-threads=1"});
  const std::string at = file + ":" + std::to_string(line) + ":C";
  // The second expectation of records_two has to stay on the line right below the marked one.
  const std::string at_next = file + ":" + std::to_string(line + 1) + ":C";
  // The first notice of the process, and so the backtrace note, belongs to
  // the check that passes by failing.
  const std::string want =
      "\nrunning 6 tests\n"
      "test prog::panics_as_told - should panic ... ok\n"
      "test prog::passes ... ok\n"
      "test prog::records_two ... FAILED\n"
      "test prog::remainder::even ... ok\n"
      "test prog::remainder::odd ... FAILED\n"
      "test prog::skipped ... ignored, not here\n\n"
      "failures:\n\n"
      "---- prog::records_two stdout ----\n"
      "still running\n\n"
      "thread 'prog::records_two' (TID) panicked at " +
      at + ":\n" + at + ": assertion `v.size() == 3u` failed\n  left: 2\n right: 3\n" + at_next +
      ": assertion `v == (std::vector<int>{1, 3})` failed: first difference "
      "at index 1\n  left: {1, 2} (length 2)\n right: {1, 3} (length 2)\n\n"
      "---- prog::remainder::odd stdout ----\n\n"
      "thread 'prog::remainder::odd' (TID) panicked at " +
      file + ":" + std::to_string(row_line) +
      ":C:\n"
      "assertion `row.in % 2 == row.want` failed\n  left: 1\n right: 0\n\n\n"
      "failures:\n    prog::records_two\n    prog::remainder::odd\n\n"
      "test result: FAILED. 3 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; "
      "finished in Ts\n\n";
  EXPECT_EQ(masked(r.out, file), want);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 101);
}

// The README's example table compiles with warnings as errors (its build
// says so) and runs as the README says.
TEST(ReadmeExample, ListsAndRuns) {
  const plumbing_test::ChildResult list = plumbing_test::run_child(README_EXAMPLE, {"--list"});
  EXPECT_EQ(list.out,
            "tests::adds: test\ntests::must_fail: test\ntests::sums: benchmark\n\n"
            "2 tests, 1 benchmark\n");
  const plumbing_test::ChildResult run =
      plumbing_test::run_child(README_EXAMPLE, {"--test-threads=1", "-q"});
  // With -q each check is one dot, and the benchmark counts among the 3 passed while "measured"
  // stays 0.
  EXPECT_EQ(masked(run.out, "README"),
            "\nrunning 3 tests\n...\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 "
            "measured; 0 filtered out; finished in Ts\n\n");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

}  // namespace
