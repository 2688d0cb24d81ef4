// Assertions on threads a check started (the fixture's tassert:: checks):
// each failure is the check's, an ORVEX_ASSERT_* ends its own thread alone,
// the run goes on to its summary and report, and a failure after the check
// ended goes to standard error, blaming no later check.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"

namespace faults {
namespace {

// Positions inside the fixture differ by compiler in their columns (see
// runner/position.hpp) and move with its lines: "fixture:L:C" and, for a
// trace, "fixture:L".
std::string positions_masked(const std::string& text) {
  static const std::regex position("tests/process/faults/faults_fixture\\.cpp:[0-9]+(:[0-9]+)?:");
  std::string out;
  std::sregex_iterator it(text.begin(), text.end(), position);
  std::size_t from = 0;
  for (; it != std::sregex_iterator(); ++it) {
    out.append(text, from, static_cast<std::size_t>(it->position()) - from);
    out += (*it)[1].matched ? "fixture:L:C:" : "fixture:L:";
    from = static_cast<std::size_t>(it->position() + it->length());
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string panicked(const std::string& check) {
  return "\nthread '" + check + "' (TID) panicked at fixture:L:C:\n";
}

const std::string kAssertEndsTheThreadOnly =
    "routine result: null, went on: no\n" + panicked("tassert::assert_ends_the_thread_only") +
    "fixture:L:C: assertion `2 == 3` failed\n  left: 2\n right: 3\nstd::thread\n"
    "fixture:L:C: assertion `false` failed\nexpected: true\n  actual: false\npthread routine\n";

const std::string kExpectOnStartedThread =
    "before the thread\nafter the thread\n" + panicked("tassert::expect_on_started_thread") +
    "fixture:L:C: assertion `1 + 1 == 3` failed\n  left: 2\n right: 3\nfrom the thread\n";

// The check's thread, then each started thread and the one it started, in
// the order they failed, each with the context it was created in; last the
// check's own stop.
std::string several_threads_lines(int i) {
  const std::string context = "with: check 1\nwith: i = " + std::to_string(i) +
                              "\ntrace: fixture:L: started " + std::to_string(i) + "\n";
  return "fixture:L:C: assertion `i < 0` failed\n  left: " + std::to_string(i) + "\n right: 0\n" +
         context +
         "fixture:L:C: assertion `false` failed\nexpected: true\n  actual: false\ngrandchild\n" +
         context;
}
const std::string kSeveralThreads =
    panicked("tassert::several_threads") +
    "fixture:L:C: assertion `1 == 0` failed\n  left: 1\n right: 0\nthe check's thread\n"
    "with: check 1\n" +
    several_threads_lines(0) + several_threads_lines(1) +
    "fixture:L:C: assertion `2 == 0` failed\n  left: 2\n right: 0\nthe check stops\n"
    "with: check 1\n";

std::string late(const std::string& message) {
  return "\na thread of check 'tassert::late_a_leaves_a_thread' failed after the check had "
         "ended:\nfixture:L:C: " +
         message + "\n";
}

TEST(AssertionsOnStartedThreads, FailTheirCheckAndTheRunGoesOn) {
  const ChildEnd child = run_faults_fixture({"--test-threads", "1", "--show-output", "tassert::"});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.signal, std::nullopt);
  EXPECT_EQ(child.exit_status, 101);
  RunText run;
  run.total = 5;
  run.filtered_out = kTableSize - 5;
  run.show_output = true;
  run.results = {
      {"tassert::assert_ends_the_thread_only", "FAILED", kAssertEndsTheThreadOnly + kNote},
      {"tassert::expect_on_started_thread", "FAILED", kExpectOnStartedThread},
      {"tassert::late_a_leaves_a_thread", "ok", ""},
      {"tassert::late_b_waits_for_them", "ok", "went on after the assertion: no\n"},
      {"tassert::several_threads", "FAILED", kSeveralThreads},
  };
  EXPECT_EQ(masked(positions_masked(child.out)), pretty_report(run));
  EXPECT_EQ(positions_masked(child.err),
            late("assertion `1 == 2` failed\n  left: 1\n right: 2\nlate expect") +
                late("assertion `3 == 4` failed\n  left: 3\n right: 4\nlate assert"));
}

// Checks on several threads at once: each check keeps its own messages, and
// the passing check beside them its result.
TEST(AssertionsOnStartedThreads, EachCheckKeepsItsOwnMessagesInParallel) {
  const ChildEnd child = run_faults_fixture(
      {"--test-threads", "4", "--exact", "tassert::assert_ends_the_thread_only",
       "tassert::expect_on_started_thread", "tassert::several_threads", "fast::a_passes"});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(child.err, "");
  // The note follows the first failure of the run, whichever check's it is.
  std::string out = masked(positions_masked(child.out));
  const std::size_t note = out.find(kNote);
  ASSERT_NE(note, std::string::npos) << out;
  out.erase(note, kNote.size());
  const std::map<std::string, std::string> blocks = output_blocks(out);
  EXPECT_EQ(blocks.at("tassert::assert_ends_the_thread_only"), kAssertEndsTheThreadOnly);
  EXPECT_EQ(blocks.at("tassert::expect_on_started_thread"), kExpectOnStartedThread);
  EXPECT_EQ(blocks.at("tassert::several_threads"), kSeveralThreads);
  EXPECT_NE(child.out.find("test fast::a_passes ... ok\n"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("test result: FAILED. 1 passed; 3 failed;"), std::string::npos)
      << child.out;
}

TEST(AssertionsOnStartedThreads, TheJunitReportHasEveryCheck) {
  const ChildEnd child =
      run_faults_fixture({"--test-threads", "1", "--format", "junit", "-Z", "unstable-options",
                          "--exact", "tassert::expect_on_started_thread", "fast::a_passes"});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(child.err, "");
  const std::string out = masked(positions_masked(child.out));
  EXPECT_NE(out.find("errors=\"0\" failures=\"1\" tests=\"2\""), std::string::npos) << out;
  EXPECT_NE(out.find("<testcase classname=\"fast\" name=\"a_passes\" time=\"0\"/>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<testcase classname=\"tassert\" name=\"expect_on_started_thread\" "
                     "time=\"0\"><failure type=\"assert\"/><system-out><![CDATA[before the "
                     "thread]]>&#xA;<![CDATA[after the thread]]>&#xA;&#xA;<![CDATA[thread "
                     "'tassert::expect_on_started_thread' (TID) panicked at fixture:L:C:]]>&#xA;"
                     "<![CDATA[fixture:L:C: assertion `1 + 1 == 3` failed]]>&#xA;<![CDATA[  "
                     "left: 2]]>&#xA;<![CDATA[ right: 3]]>&#xA;<![CDATA[from the thread]]>"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("</testsuite></testsuites>\n")) << out;
}

}  // namespace
}  // namespace faults
