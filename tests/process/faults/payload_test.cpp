// A failure whose payload has no text to read (an exception whose what()
// gives a null pointer): the check fails with a message naming the type,
// and the run goes on; uncaught on a thread of its own, the notice of the
// dying process names the type too.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"

namespace faults {
namespace {

const std::string kFixture = FAULTS_FIXTURE_PATH;
// The text expected wherever the payload has no message to show: the type's name stands in for it,
// in the failed checks' blocks as well as in the dying process's notice.
const std::string kNullWhat = "non-text failure payload of type NullWhatError";

// Puts the caller's check names after fixed options. One test thread keeps the result lines in a
// fixed order, which the whole-text comparisons below depend on.
ChildEnd run_fixture(std::vector<std::string> args) {
  ChildLaunch launch;
  launch.path = kFixture;
  launch.args = {"faults_fixture", "--test-threads", "1", "--exact"};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.env = base_env();
  return run_child(launch);
}

TEST(FaultsPayload, NullWhatFailsItsCheckAndTheRunGoesOn) {
  // The crash check is named last here but expected first in the report, so the result order does
  // not follow the arguments.
  const ChildEnd run = run_fixture({"null_what::fails", "null_what::should_panic",
                                    "null_what::should_panic_with_message", "crash::0_passes_a"});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.signal, std::nullopt);
  EXPECT_EQ(run.exit_status, 101);
  EXPECT_EQ(run.err, "");
  // Two of the four pass: the plain check, and should_panic, which any throw satisfies.
  // should_panic_with_message fails because there is no text in which to look for its substring.
  // Only failed checks show their captured output, and the filtered count is the table size less
  // the four named.
  EXPECT_EQ(masked(run.out),
            "\nrunning 4 tests\n"
            "test crash::0_passes_a ... ok\n"
            "test null_what::fails ... FAILED\n"
            "test null_what::should_panic - should panic ... ok\n"
            "test null_what::should_panic_with_message - should panic ... FAILED\n"
            "\nfailures:\n\n"
            "---- null_what::fails stdout ----\n"
            "before the throw\n"
            "\nthread 'null_what::fails' (TID) panicked at <unknown throw site>:\n" +
                kNullWhat + "\n" + kNote +
                "\n---- null_what::should_panic_with_message stdout ----\n"
                "before the throw\n"
                "\nthread 'null_what::should_panic_with_message' (TID) panicked at <unknown "
                "throw site>:\n" +
                kNullWhat +
                "\nnote: expected panic with string value,\n"
                " found non-string value: `NullWhatError`\n"
                "     expected substring: \"a message\"\n"
                "\nfailures:\n"
                "    null_what::fails\n"
                "    null_what::should_panic_with_message\n"
                "\ntest result: FAILED. 2 passed; 2 failed; 0 ignored; 0 measured; " +
                std::to_string(kTableSize - 4) + " filtered out; finished in X.XXs\n\n");

  // Here the exception leaves a thread that nothing catches it on, so the process aborts instead
  // of recording a failed check.
  const ChildEnd dying = run_fixture({"crash::0_passes_a", "null_what::thread_throws"});
  EXPECT_FALSE(dying.timed_out);
  EXPECT_EQ(dying.signal, SIGABRT);
  // The output stops inside the last result line: the process dies before a verdict or summary is
  // written.
  EXPECT_EQ(dying.out,
            "\nrunning 2 tests\n"
            "test crash::0_passes_a ... ok\n"
            "test null_what::thread_throws ... before the thread\n");
  // With no report left to carry the notice it goes to standard error, which stayed empty in the
  // first run.
  EXPECT_EQ(masked(dying.err), "\nthread '<unnamed>' (TID) panicked at <unknown throw site>:\n" +
                                   kNullWhat + "\n" + kNote);
}

}  // namespace
}  // namespace faults
