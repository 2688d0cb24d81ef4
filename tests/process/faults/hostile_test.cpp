// Hostile checks, each watched from outside the process: a stack overflow in
// a thread the check started, wide streams, exit() and quick_exit(), partial
// lines with capture off (beside another thread's line, and when the check
// dies), a forked child that prints, and a setenv of QUOR_BACKTRACE.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace faults {
namespace {

const std::string kFixtureSource = "tests/process/faults/faults_fixture.cpp";
const std::string kWhileRunning = " while running this check";

std::string notice(const std::string& thread, const std::string& site, const std::string& text) {
  return "\nthread '" + thread + "' (TID) panicked at " + site + ":\n" + text + "\n";
}

// The pretty report of one run whose results are `results`, in that order.
std::string report_of(std::vector<Finished> results) {
  RunText run;
  run.total = results.size();
  run.filtered_out = kTableSize - results.size();
  run.results = std::move(results);
  return pretty_report(run);
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  return at == std::string::npos ? text + "<no " + from + ">" : text.replace(at, from.size(), to);
}

// Runs `check` alone, with capture and with --no-capture: it dies by
// `signal` once it has printed `printed` (after "test {check} ... "), and
// its notice names `thread` and `signal_text`; with capture on, the text
// adds that it happened while running a check, as only a capturing thread
// knows it runs for one.
void expect_death_by_signal(const std::string& check, int signal, const std::string& printed,
                            const std::string& thread, const std::string& signal_text) {
  for (const std::string capture : {"capture", "--no-capture"}) {
    SCOPED_TRACE(capture);
    std::vector<std::string> args = {"--test-threads", "1", "--exact", check};
    if (capture != "capture") {
      args.insert(args.begin(), capture);
    }
    const ChildEnd child = run_faults_fixture(args);
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_status, std::nullopt);
    EXPECT_EQ(child.signal, signal);
    EXPECT_EQ(child.out, "\nrunning 1 test\ntest " + check + " ... " + printed);
    const std::string message = signal_text + (capture == "capture" ? kWhileRunning : "");
    EXPECT_EQ(masked(child.err), notice(thread, "<unknown throw site>", message) + kNote);
  }
}

TEST(FaultsHostile, StackOverflowInAThreadTheCheckStarted) {
  if (under_address_sanitizer()) {
    GTEST_SKIP() << "ASan gives every thread an alternate signal stack of its own and reports "
                    "the overflow itself";
  }
  expect_death_by_signal("hostile::overflow_in_started_thread", SIGSEGV, "before the overflow\n",
                         "<unnamed>", "process killed by signal SIGSEGV (segmentation fault)");
}

// A check that dies with a partial line printed: the line comes out first,
// with capture (as part of its output) and without (held by its thread).
TEST(FaultsHostile, ADyingCheckWritesItsPartialLineBeforeTheNotice) {
  const std::string check = "nocapture::partial_line_then_abort";
  expect_death_by_signal(check, SIGABRT, "a partial line", check,
                         "process killed by signal SIGABRT (aborted)");
}

// Two thousand threads started and ended one after another, each with an
// alternate signal stack while it ran: the stacks are reused, not kept.
TEST(FaultsHostile, StartedThreadsGiveTheirAlternateStacksBack) {
  const ChildEnd child = run_faults_fixture({"--exact", "hostile::many_started_threads"});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 0) << child.out;
  EXPECT_EQ(masked(child.out), report_of({{"hostile::many_started_threads", "ok", ""}}));
}

TEST(FaultsHostile, WideStreamsAreCapturedAsUtf8InOrder) {
  const std::string check = "hostile::wide_streams";
  const std::string printed =
      "narrow cout\nwcout \u00e9\nnarrow printf\nwprintf \u00fc 7\nfwprintf stderr \u20ac\n"
      "wcerr \U0001F600\nwclog 42\nfputws\n!\n";
  const ChildEnd child = run_faults_fixture({"--exact", check});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(
      masked(child.out),
      report_of({{check, "FAILED",
                  printed + notice(check, kFixtureSource + ":L:C", "printed wide") + kNote}}));
  EXPECT_EQ(child.err, "");

  // The JSON report stays one object per line, the wide text inside its own.
  const ChildEnd json =
      run_faults_fixture({"-Zunstable-options", "--format", "json", "--exact", check});
  EXPECT_EQ(json.exit_status, 101);
  std::string escaped;
  for (const char c : printed + notice(check, kFixtureSource + ":L:C", "printed wide") + kNote) {
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  const std::string head =
      "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" +
      check +
      "\" }\n"
      "{ \"type\": \"test\", \"name\": \"" +
      check + "\", \"event\": \"failed\", \"stdout\": \"" + escaped +
      "\" }\n{ \"type\": \"suite\", \"event\": \"failed\", ";
  EXPECT_EQ(masked(json.out).substr(0, head.size()), head);
  EXPECT_EQ(json.err, "");
}

// putwc_unlocked and putwchar_unlocked used to crash the run, fputwc_unlocked
// and fputws_unlocked to lose their text.
TEST(FaultsHostile, UnlockedWideCallsAreCapturedLikeTheOthers) {
  const std::string check = "hostile::wide_unlocked";
  const std::string printed = "narrow\np\u00e9\nfputws_unlocked \u20ac\nstderr \U0001F600\n";
  const ChildEnd child = run_faults_fixture({"--exact", check});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.signal, std::nullopt);
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(masked(child.out),
            report_of({{check, "FAILED",
                        printed + notice(check, kFixtureSource + ":L:C", "printed wide, unlocked") +
                            kNote}}));
  EXPECT_EQ(child.err, "");
}

TEST(FaultsHostile, ExitFromACheckFailsTheRun) {
  struct Case {
    std::string check;
    std::vector<std::string> flags;
    std::string printed;
    std::string message;
  };
  const Case cases[] = {
      {"hostile::exit_b_calls_exit",
       {},
       "about to exit\n",
       "process ended early: this thread called exit(0)" + kWhileRunning},
      {"hostile::exit_b_calls_exit",
       {"--no-capture"},
       "about to exit\n",
       "process ended early: this thread called exit(0)" + kWhileRunning},
      {"hostile::exit_c_calls_quick_exit",
       {},
       "about to quick_exit\n",
       "process ended early: this thread called quick_exit(3)" + kWhileRunning},
  };
  const test_support::TempDir scratch("exit-logs");
  const std::string dir = scratch.str();
  for (const Case& c : cases) {
    const std::string mode = c.flags.empty() ? "capture" : "no_capture";
    SCOPED_TRACE(c.check + " " + mode);
    const std::string log = dir + "/" + c.check.substr(9) + "_" + mode + ".log";
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"--logfile", log, "--test-threads", "1", "--exact",
                             "hostile::exit_a_fails", c.check});
    const ChildEnd child = run_faults_fixture(args);
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.signal, std::nullopt);
    EXPECT_EQ(child.exit_status, 101);
    EXPECT_EQ(child.out, "\nrunning 2 tests\ntest hostile::exit_a_fails ... FAILED\ntest " +
                             c.check + " ... " + c.printed);
    // The failing check's notice came first (into its capture, or to
    // standard error with capture off): the note went with it.
    std::string first_failure;
    if (!c.flags.empty()) {
      first_failure =
          notice("hostile::exit_a_fails", kFixtureSource + ":L:C", "a failure before the exit") +
          kNote;
    }
    EXPECT_EQ(masked(child.err), "warning: `--logfile` is deprecated" + first_failure +
                                     notice(c.check, "<unknown throw site>", c.message));
    EXPECT_EQ(read_file(log), "failed hostile::exit_a_fails\n");
  }
}

// A check forks while another check's exit() writes out its output (the
// reader stops reading at its first line, so that the write stays blocked):
// the child prints and ends instead of waiting for the parent's end, and
// the run's readers see the end of its output.
TEST(FaultsHostile, AChildForkedWhileTheRunEndsPrintsAndEnds) {
  const std::string a = "hostile::exit_during_fork_a_exits";
  const std::string b = "hostile::exit_during_fork_b_forks";
  std::string out;
  bool paused = false;
  ChildLaunch launch;
  launch.path = FAULTS_FIXTURE_PATH;
  launch.args = {"faults_fixture", "--test-threads", "2", "--exact", a, b};
  launch.env = base_env({"QUORC_BOOTSTRAP=1"});
  launch.limit = std::chrono::seconds(20);
  launch.on_stdout = [&](std::string_view piece) {
    out += piece;
    if (!paused && out.find(kDyingMarker) != std::string::npos) {
      paused = true;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  };
  const ChildEnd child = run_child(launch);
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.signal, std::nullopt);
  EXPECT_EQ(child.exit_status, 101);
  std::string printed = kDyingMarker;
  for (std::size_t i = 0; i < kDyingLines; ++i) {
    printed += big_output_line(i);
  }
  EXPECT_TRUE(out == "\nrunning 2 tests\n" + printed) << out.substr(0, 200);
  EXPECT_EQ(masked(child.err),
            "stderr from the child\n" +
                notice(a, "<unknown throw site>",
                       "process ended early: this thread called exit(0)" + kWhileRunning) +
                kNote);
}

// With capture off, "tail" (no line feed) comes out where it was printed: in
// the middle of its result line with one thread, before it with several.
TEST(FaultsHostile, PartialLineWithoutCaptureComesOutWhenPrinted) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> env;
  };
  const Case ways[] = {
      {{"--no-capture"}, {}},
      {{"--nocapture"}, {}},
      {{}, {"QUOR_TEST_NOCAPTURE=1"}},
  };
  for (const Case& way : ways) {
    for (const std::string check : {"hostile::tail_printf", "hostile::tail_cout"}) {
      for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE(check + " with " + threads + " threads, " +
                     (way.flags.empty() ? way.env[0] : way.flags[0]));
        std::vector<std::string> args = way.flags;
        args.insert(args.end(), {"--test-threads", threads, "--exact", check});
        const ChildEnd child = run_faults_fixture(args, way.env);
        EXPECT_FALSE(child.timed_out);
        EXPECT_EQ(child.exit_status, 101);
        const std::string line = "test " + check + " ... FAILED\n";
        const std::string with_tail =
            threads == "1" ? "test " + check + " ... tailFAILED\n" : "tail" + line;
        EXPECT_EQ(masked(child.out), replaced(report_of({{check, "FAILED", ""}}), line, with_tail));
        EXPECT_EQ(masked(child.err),
                  notice(check, kFixtureSource + ":L:C", "after the tail") + kNote);
      }
    }
  }
}

// With capture off each thread keeps its own partial line: another thread's
// whole line does not land in the middle of it.
TEST(FaultsHostile, ALinePrintedInPiecesStaysWholeBesideAnotherThreadsLine) {
  const std::string check = "nocapture::line_in_pieces";
  const ChildEnd child =
      run_faults_fixture({"--no-capture", "--test-threads", "1", "--exact", check});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 0);
  const std::string line = "test " + check + " ... ok\n";
  EXPECT_EQ(
      masked(child.out),
      replaced(report_of({{check, "ok", ""}}), line,
               "test " + check + " ... another thread's line\nfirst half, second half\nok\n"));
  EXPECT_EQ(child.err, "");
}

TEST(FaultsHostile, ForkedChildPrintsToTheRealOutput) {
  const std::string check = "hostile::fork_child_prints";
  const ChildEnd child = run_faults_fixture({"--test-threads", "1", "--exact", check});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 0) << child.out;
  const std::string line = "test " + check + " ... ok\n";
  EXPECT_EQ(masked(child.out),
            replaced(report_of({{check, "ok", ""}}), line,
                     "test " + check + " ... printf from the child\ncout from the child\nok\n"));
  EXPECT_EQ(child.err, "");
}

// The environment is read before the first check: a check's setenv() of
// QUOR_BACKTRACE does not give the next check's notice a backtrace.
TEST(FaultsHostile, SetenvInACheckChangesNothingForTheRun) {
  const ChildEnd child = run_faults_fixture(
      {"--test-threads", "1", "--exact", "hostile::env_a_sets_backtrace", "hostile::env_b_fails"});
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.exit_status, 101);
  EXPECT_EQ(masked(child.out), report_of({{"hostile::env_a_sets_backtrace", "ok", ""},
                                          {"hostile::env_b_fails", "FAILED",
                                           notice("hostile::env_b_fails", kFixtureSource + ":L:C",
                                                  "fails after the setenv") +
                                               kNote}}));
  EXPECT_EQ(child.err, "");
}

}  // namespace
}  // namespace faults
