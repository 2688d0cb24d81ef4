// A check that takes the whole process down, after three that passed, with a
// log file: the crashing check's output and notice must come out, the
// process must die by the signal, and the log must keep every earlier result.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace faults {
namespace {

const std::string kFixture = FAULTS_FIXTURE_PATH;
const std::string kFixtureSource = "tests/process/faults/faults_fixture.cpp";
const std::string kBeforeCrash =
    "printf before the crash\ncout before the crash\ncerr before the crash\n";

// The line of the fixture's source that holds `marker`, 0 when none.
unsigned marked_line(const std::string& marker) {
  const char* root = std::getenv("ORVEX_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + kFixtureSource);
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(marker) != std::string::npos) {
      return number;
    }
  }
  return 0;
}

TEST(FaultsCrash, OutputNoticeSignalAndTheLogOfEarlierResults) {
  const unsigned assert_line = marked_line("// faults_fixture: failing assert");
  ASSERT_NE(assert_line, 0u) << "the fixture's source is not under ORVEX_SOURCE_DIR";
  const std::string assertion = "faults_fixture: " + kFixtureSource + ":" +
                                std::to_string(assert_line) +
                                ": void faults_assert_fails(): Assertion `g_one == 2' failed.\n";
  const std::string while_running = " while running this check";
  struct Case {
    std::string check;
    int signal;
    std::string captured;  // after the three lines printed before the crash
    std::string message;
  };
  const Case cases[] = {
      {"crash::aborts", SIGABRT, "", "process killed by signal SIGABRT (aborted)" + while_running},
      {"crash::assert_fails", SIGABRT, assertion,
       "process killed by signal SIGABRT (aborted)" + while_running},
      {"crash::null_deref", SIGSEGV, "",
       "process killed by signal SIGSEGV (segmentation fault)" + while_running},
      {"crash::terminates", SIGABRT, "", "terminate called without an active exception"},
  };
  const test_support::TempDir scratch("crash-logs");
  const std::string dir = scratch.str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    const std::string log = dir + "/" + c.check.substr(7) + ".log";
    ChildLaunch launch;
    launch.path = kFixture;
    launch.args = {"faults_fixture",
                   "--logfile",
                   log,
                   "--test-threads",
                   "1",
                   "--exact",
                   "crash::0_passes_a",
                   "crash::0_passes_b",
                   "crash::0_passes_c",
                   c.check};
    launch.env = base_env();
    const ChildEnd child = run_child(launch);

    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_status, std::nullopt);
    EXPECT_EQ(child.signal, c.signal);
    EXPECT_EQ(child.out,
              "\nrunning 4 tests\n"
              "test crash::0_passes_a ... ok\n"
              "test crash::0_passes_b ... ok\n"
              "test crash::0_passes_c ... ok\n"
              "test " +
                  c.check + " ... " + kBeforeCrash + c.captured);
    EXPECT_EQ(masked(child.err), "warning: `--logfile` is deprecated\nthread '" + c.check +
                                     "' (TID) panicked at <unknown throw site>:\n" + c.message +
                                     "\n" + kNote);
    EXPECT_EQ(read_file(log), "ok crash::0_passes_a\nok crash::0_passes_b\nok crash::0_passes_c\n");
  }
}

// A check dies after printing 2 MB while 10,000 others finish on seven more
// threads: its output must come out whole and last, with no result line of
// the runner inside or after it.
TEST(FaultsCrash, NothingInterleavesWithTheOutputOfADyingCheck) {
  std::string payload;
  for (std::size_t i = 0; i < kCrashLines; ++i) {
    payload += big_output_line(i);
  }
  ChildLaunch launch;
  launch.path = kFixture;
  launch.args = {"faults_fixture", "--test-threads", "8", "crash::big_then_null_deref",
                 "load::trivial_"};
  launch.env = base_env();
  const ChildEnd child = run_child(launch);
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.signal, SIGSEGV);
  EXPECT_EQ(masked(child.err),
            "\nthread 'crash::big_then_null_deref' (TID) panicked at <unknown throw site>:\n"
            "process killed by signal SIGSEGV (segmentation fault) while running this check\n" +
                kNote);
  const std::size_t start = child.out.find(big_output_line(0));
  ASSERT_NE(start, std::string::npos);
  const std::string from_payload = child.out.substr(start);
  EXPECT_TRUE(from_payload == payload)
      << "after " << from_payload.size() << " bytes, first difference at byte "
      << std::mismatch(from_payload.begin(), from_payload.end(), payload.begin(), payload.end())
                 .first -
             from_payload.begin();
}

}  // namespace
}  // namespace faults
