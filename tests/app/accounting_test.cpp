// Accounting one result: the log line for every outcome, the lists and
// counters of the summary, and what happens when the log or the sink fails.
#include "runner/app/accounting.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_fakes.hpp"
#include "tests/support/temp_dir.hpp"

namespace runner::app {
namespace {

using testing::RecordingSink;

// Builds a finished check by hand, so that a case states only what matters to it; without the last
// two arguments the check has no captured output and no execution time.
CompletedCheck done(std::string_view name, CheckOutcome outcome, std::string output = {},
                    std::optional<Duration> exec_time = std::nullopt) {
  CompletedCheck c;
  c.desc.name = name;
  c.outcome = std::move(outcome);
  c.output = std::move(output);
  c.exec_time = exec_time;
  return c;
}

// The outcome alone carries no reason. The message and the ignore flag sit in the description, and
// that is where the expected "ignored: needs hardware" text has to come from.
CompletedCheck ignored_with(std::string_view name, std::string_view message) {
  CompletedCheck c = done(name, CheckOutcome::ignored());
  c.desc.ignore = true;
  c.desc.ignore_message = message;
  return c;
}

// One row of the log line table; `want` is the whole line including its final newline.
struct LogCase {
  std::string_view name;
  CompletedCheck result;
  std::string_view want;
};

// Medians are right-aligned in 14 columns: "1,234,567.50" takes 12, so two spaces lead, and
// "250.00" takes 6, so eight do. Of the four measured numbers the first is printed as the median,
// the second as the deviation and the fourth as MB/s, which is left out when it is 0; the third
// never shows. The time in angle brackets appears only for a check that has an execution time.
const LogCase kLogCases[] = {
    {"ok", done("t::a", CheckOutcome::ok()), "ok t::a\n"},
    {"ok_timed", done("t::a", CheckOutcome::ok(), {}, Duration{61, 500'000'000}),
     "ok t::a <61.500s>\n"},
    {"failed", done("t::a", CheckOutcome::failed(), "output is not logged\n"), "failed t::a\n"},
    {"failed_with_message", done("t::a", CheckOutcome::failed_with("did not panic")),
     "failed: did not panic t::a\n"},
    {"ignored", done("t::a", CheckOutcome::ignored()), "ignored t::a\n"},
    {"ignored_with_message", ignored_with("t::a", "needs hardware"),
     "ignored: needs hardware t::a\n"},
    {"measured", done("b::x", CheckOutcome::measured({1234567.5, 0, 0, 0})),
     "  1,234,567.50 ns/iter (+/- 0.00) b::x\n"},
    {"measured_throughput", done("b::x", CheckOutcome::measured({250, 12.5, 500, 4096})),
     "        250.00 ns/iter (+/- 12.50) = 4096 MB/s b::x\n"},
    {"time_limit_exceeded",
     done("t::a", CheckOutcome::time_limit_exceeded(), {}, Duration{0, 150'000'000}),
     "failed (time limit exceeded) t::a <0.150s>\n"},
};

TEST(ResultLogLine, EveryOutcome) {
  for (const LogCase& c : kLogCases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the trace above
    // tells which row failed.
    EXPECT_EQ(result_log_line(c.result), c.want);
  }
}

// Binary mode keeps the bytes as written, so newlines are compared exactly. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Flattens a list into "name=output" strings in list order, so that one comparison covers names,
// outputs and order; an entry without output ends in "=".
std::vector<std::string> names_and_outputs(const std::vector<ReportedCheck>& list) {
  std::vector<std::string> out;
  for (const ReportedCheck& r : list) {
    out.push_back(std::string(r.desc.name) + "=" + r.output);
  }
  return out;
}

// Passes one result of each outcome through a single accountant, then checks the log, the sink's
// events and the final summary against each other.
TEST(Accountant, LogsReportsThenCountsEachResult) {
  const test_support::TempDir dir("accounting");
  const std::string path = dir.file("log.txt");
  LogFile log;
  ASSERT_FALSE(log.open(path));
  RecordingSink sink;
  RunSummary start;
  start.total = 6;
  start.show_output = true;  // successes are listed only for --show-output
  Accountant accountant(sink, log, start);

  const CompletedCheck results[] = {
      done("t::pass", CheckOutcome::ok(), "said hello\n"),
      done("t::fail", CheckOutcome::failed(), "boom\n"),
      done("t::message", CheckOutcome::failed_with("did not panic"), "partial\n"),
      ignored_with("t::later", "needs hardware"),
      done("b::x", CheckOutcome::measured({250, 12.5, 500, 0})),
      done("t::slow", CheckOutcome::time_limit_exceeded(), "slow\n"),
  };
  for (const CompletedCheck& r : results) {
    // Stops at the first error, because the expectations below assume that all six results were
    // accounted.
    ASSERT_FALSE(accountant.account(r));
  }

  // The log is still open here, so each line must have reached the file by the time `account`
  // returns, not only on closing.
  EXPECT_EQ(read_file(path),
            "ok t::pass\nfailed t::fail\nfailed: did not panic t::message\n"
            "ignored: needs hardware t::later\n        250.00 ns/iter (+/- 12.50) b::x\n"
            "failed (time limit exceeded) t::slow\n");
  // Each on_result saw the summary without its own result.
  EXPECT_EQ(sink.events,
            (std::vector<std::string>{
                "result t::pass ok [total=6 passed=0 failed=0 ignored=0 measured=0 "
                "filtered_out=0]",
                "result t::fail failed [total=6 passed=1 failed=0 ignored=0 measured=0 "
                "filtered_out=0]",
                "result t::message failed_with(did not panic) [total=6 passed=1 failed=1 "
                "ignored=0 measured=0 filtered_out=0]",
                "result t::later ignored [total=6 passed=1 failed=2 ignored=0 measured=0 "
                "filtered_out=0]",
                "result b::x measured(        250.00 ns/iter (+/- 12.50)) [total=6 passed=1 "
                "failed=2 ignored=1 measured=0 filtered_out=0]",
                "result t::slow time_limit_exceeded [total=6 passed=1 failed=2 ignored=1 "
                "measured=1 filtered_out=0]"}));

  const RunSummary& s = accountant.summary();
  // The three failures are t::fail, t::message and t::slow; with one passed, one ignored and one
  // measured they add up to the total of 6.
  EXPECT_EQ(testing::counters_text(s),
            "[total=6 passed=1 failed=3 ignored=1 measured=1 filtered_out=0]");
  EXPECT_EQ(names_and_outputs(s.successes), std::vector<std::string>{"t::pass=said hello\n"});
  // The message follows the captured output with no line break added.
  EXPECT_EQ(
      names_and_outputs(s.failures),
      (std::vector<std::string>{"t::fail=boom\n", "t::message=partial\nnote: did not panic"}));
  // A check over its time limit raises the failed counter but is listed here, not among the
  // failures.
  EXPECT_EQ(names_and_outputs(s.time_failures), std::vector<std::string>{"t::slow=slow\n"});
  EXPECT_EQ(names_and_outputs(s.ignores), std::vector<std::string>{"t::later="});
  // Checked first because `at` throws for a missing name. The metric takes the median as its value
  // and the deviation as its noise.
  ASSERT_EQ(s.metrics.size(), 1u);
  EXPECT_EQ(s.metrics.at("b::x").value, 250);
  EXPECT_EQ(s.metrics.at("b::x").noise, 12.5);
}

TEST(Accountant, FailingSinkLeavesTheResultUncounted) {
  const test_support::TempDir dir("accounting");
  const std::string path = dir.file("log.txt");
  LogFile log;
  ASSERT_FALSE(log.open(path));
  RecordingSink sink;
  sink.fail_on = 0;
  Accountant accountant(sink, log, RunSummary{});
  // Comparing two error codes needs the same category as well as the same value, so the sink's
  // error must come back unchanged.
  EXPECT_EQ(accountant.account(done("t::fail", CheckOutcome::failed(), "boom\n")),
            std::make_error_code(std::errc::io_error));
  // The log line comes first, so it is there although the report failed.
  EXPECT_EQ(read_file(path), "failed t::fail\n");
  EXPECT_EQ(accountant.summary().failed, 0u);
  EXPECT_TRUE(accountant.summary().failures.empty());
}

// Without --show-output no report lists the successes: they are counted,
// not kept (a hundred thousand of them held 16 MiB).
TEST(Accountant, SuccessesAreKeptOnlyToBeShown) {
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "--show-output" : "no --show-output");
    // This log is never opened, and accounting must still succeed without one.
    LogFile log;
    RecordingSink sink;
    RunSummary start;
    start.show_output = show;
    Accountant accountant(sink, log, start);
    ASSERT_FALSE(accountant.account(done("t::pass", CheckOutcome::ok(), "said hello\n")));
    ASSERT_FALSE(accountant.account(done("t::fail", CheckOutcome::failed(), "boom\n")));
    EXPECT_EQ(accountant.summary().passed, 1u);
    EXPECT_EQ(names_and_outputs(accountant.summary().successes),
              show ? std::vector<std::string>{"t::pass=said hello\n"} : std::vector<std::string>{});
    // Failures keep their output whether or not successes are shown.
    EXPECT_EQ(names_and_outputs(accountant.summary().failures),
              std::vector<std::string>{"t::fail=boom\n"});
  }
}

TEST(Accountant, FailingLogWriteStopsBeforeTheSink) {
  if (::access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  LogFile log;
  // Opening this device succeeds; only writing to it fails, with "no space left on device". The
  // error therefore has to surface from `account` below.
  ASSERT_FALSE(log.open("/dev/full"));
  RecordingSink sink;
  Accountant accountant(sink, log, RunSummary{});
  const std::error_code ec = accountant.account(done("t::pass", CheckOutcome::ok()));
  EXPECT_TRUE(ec == std::errc::no_space_on_device) << ec.message();
  // No event at all shows that the log is written before the sink is called.
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(accountant.summary().passed, 0u);
  EXPECT_TRUE(accountant.summary().successes.empty());
}

}  // namespace
}  // namespace runner::app
