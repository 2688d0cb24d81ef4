// Whole runs and listings through the entry: the order of sink operations
// and the summaries they see, the log file, shuffling, benchmarks, the
// error exits, and what reaches standard output and standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/app/exits.hpp"
#include "runner/app/listing.hpp"
#include "runner/app/run_mode.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/shuffle.hpp"
#include "runner/engine/standard_streams.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/failure.hpp"
#include "runner/model/io_error.hpp"
#include "runner/options/options.hpp"
#include "runner/run_main.hpp"
#include "runner/skip.hpp"
#include "tests/support/engine_fakes.hpp"
#include "tests/support/outputs.hpp"
#include "tests/support/temp_dir.hpp"

namespace runner::app {
namespace {

using testing::FakeClock;
using testing::RecordingSink;

void pass() {}
void fail() {
  fail_check("boom");
}
void print_then_pass() {
  std::printf("hello\n");
}

int g_bench_calls = 0;
// 4,000,000 bytes an iteration and the 2 ms an iteration that the bench-mode test gives its clock
// make 4e6 bytes / 2e6 ns = 2 bytes per ns, the 2000 MB/s expected there.
void bench_routine(Bencher& b) {
  b.set_bytes(4'000'000);
  b.iter([] { ++g_bench_calls; });
}

// The print comes before the throw, so a captured failure must hold both the routine's own text
// and the failure notice, in that order.
void bench_failing(Bencher& b) {
  std::printf("measuring\n");
  b.iter([] { throw std::runtime_error("routine broke"); });
}

CheckEntry entry(std::string_view name, CheckFn fn = pass) {
  return testing::check_entry(name, fn);
}
// Builds the entry by hand, leaving the check function unset: kind marks it as a benchmark and
// bench holds the routine. Callers may swap bench afterwards, as the broken benchmark does.
CheckEntry bench_entry(std::string_view name) {
  CheckEntry e;
  e.desc.name = name;
  e.kind = BodyKind::Benchmark;
  e.bench = bench_routine;
  return e;
}

const CheckEntry kThree[] = {entry("tests::a"), entry("tests::b"), entry("tests::c")};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A world of string outputs, a map environment and a fake clock.
struct World {
  // The step is what the fake clock advances by at a read. With the default of zero no time
  // passes, so printed durations are 0.00s and output can be compared as exact text.
  explicit World(std::chrono::nanoseconds step = std::chrono::nanoseconds::zero()) : clock(step) {}
  MapEnv env;
  StringOutput out;
  StringOutput err;
  FakeClock clock;
  testing::FixedWallClock wall_clock;
  // A test reads w.out and w.err after the run to see what was written through this value, so the
  // World has to outlive the RunnerWorld it hands out.
  RunnerWorld world() {
    return RunnerWorld{env, out, err, false, clock, engine::system_thread_factory(), wall_clock};
  }
  // Puts the program name in front, so callers list only the arguments after it. The outputs
  // belong to the World and keep their text between calls, which is why tests take a fresh World
  // for each run they compare.
  int main(std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    return run_main(table, args, world());
  }
  // A view, not a copy: an array assigned here must live until main has returned.
  std::span<const CheckEntry> table = kThree;
};

// Runs from the start instant on with a recording sink; the status and the
// standard error text as run_main would end it.
int run_recorded(std::span<const CheckEntry> table, const options::RunOptions& options, World& w,
                 RecordingSink& sink, std::size_t threads = 1) {
  engine::set_thread_display_name("main");  // as run_main does
  LogFile log;
  // The thread count is set on a copy and reaches the run through the resolved config;
  // run_prepared still gets the caller's options. The default of one thread keeps the order of
  // sink events fixed.
  options::RunOptions with_threads = options;
  with_threads.thread_count = threads;
  const RunnerWorld world = w.world();
  Result<RunConfig> config = resolve_run_config(table, with_threads, world);
  // A configuration that cannot be resolved ends here, before the sink sees any operation.
  // conclude turns the stop into the standard error text and the status, as it does for a finished
  // run below.
  if (!config) {
    return conclude(std::move(config).stop(), w.err);
  }
  return conclude(run_prepared(table, options, *config, world, sink, log), w.err);
}

// The summary passed with a result does not yet count that result: tests::c fails while failed=0
// is shown, and the failure first appears with tests::d. The total is taken after filtering, so
// four entries with one skipped give total=3 and filtered_out=1.
TEST(Run, SinkOperationsInOrderWithTheSummariesTheySee) {
  World w;
  RecordingSink sink;
  options::RunOptions options;
  options.skip = {"b"};
  const CheckEntry table[] = {entry("tests::a"), entry("tests::b"), entry("tests::c", fail),
                              entry("tests::d")};
  EXPECT_EQ(run_recorded(table, options, w, sink), 101);
  const std::vector<std::string> want = {
      "run_start 3 seed=none",
      "start tests::a",
      "result tests::a ok [total=3 passed=0 failed=0 ignored=0 measured=0 filtered_out=1]",
      "start tests::c",
      "result tests::c failed [total=3 passed=1 failed=0 ignored=0 measured=0 filtered_out=1]",
      "start tests::d",
      "result tests::d ok [total=3 passed=1 failed=1 ignored=0 measured=0 filtered_out=1]",
      "finish [total=3 passed=2 failed=1 ignored=0 measured=0 filtered_out=1]"};
  EXPECT_EQ(sink.events, want);
  ASSERT_TRUE(sink.final_summary);
  EXPECT_TRUE(sink.final_summary->exec_time.has_value());
  ASSERT_EQ(sink.final_summary->failures.size(), 1u);
  EXPECT_EQ(sink.final_summary->failures[0].desc.name, "tests::c");
  EXPECT_TRUE(sink.final_summary->successes.empty());  // listed only for --show-output
}

// An exact filter that matches no name is not an error: all three checks count as filtered out,
// the sink still gets its start and finish, and the status is 0.
TEST(Run, NothingSelectedStillStartsAndFinishes) {
  World w;
  RecordingSink sink;
  options::RunOptions options;
  options.filters = {"relocation"};
  options.exact = true;
  EXPECT_EQ(run_recorded(kThree, options, w, sink), 0);
  EXPECT_EQ(sink.events,
            (std::vector<std::string>{
                "run_start 0 seed=none",
                "finish [total=0 passed=0 failed=0 ignored=0 measured=0 filtered_out=3]"}));
}

TEST(Run, SeedShufflesWithoutTheShuffleFlagAndRepeats) {
  std::vector<CheckEntry> table;
  std::vector<std::string> names;
  // All names are stored before any entry is built from them. entry takes a string_view, and a
  // vector that grows moves its strings, which could leave earlier views pointing at released
  // storage.
  for (int i = 0; i < 10; ++i) {
    names.push_back("tests::n" + std::to_string(i));
  }
  for (const std::string& name : names) {
    table.push_back(entry(name));
  }
  // The expected order comes from shuffling a copy with the same function and seed, so the test
  // holds the run to shuffle_checks and not to a written-out permutation.
  std::vector<CheckEntry> expected_order = table;
  engine::shuffle_checks(expected_order, 42);
  std::vector<std::string> want;
  for (const CheckEntry& e : expected_order) {
    want.push_back(std::string(e.desc.name));
  }
  // Guards the test itself: if seed 42 left the list as it was, a run that never shuffled would
  // pass too.
  ASSERT_NE(want, names);

  // A new World and sink for each pass, so the second order can only match because the seed
  // decides it, not because state was carried over.
  for (int repeat = 0; repeat < 2; ++repeat) {
    World w;
    RecordingSink sink;
    options::RunOptions options;
    // Only the seed is set; the shuffle flag keeps its default, so the seed alone has to turn
    // shuffling on.
    options.shuffle_seed = 42;
    EXPECT_EQ(run_recorded(table, options, w, sink), 0);
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events[0], "run_start 10 seed=42");
    std::vector<std::string> order;
    for (const CompletedCheck& done : sink.results) {
      order.push_back(std::string(done.desc.name));
    }
    EXPECT_EQ(order, want);
  }
}

TEST(Run, BenchModeMeasuresBenchmarksAfterTheChecks) {
  engine::install_capture();  // an in-process run sets up no process-wide hooks of its own
  // The 2 ms step makes one iteration measure as 2,000,000 ns with no spread, which is why the
  // deviation is exactly 0.00.
  World w(std::chrono::milliseconds(2));
  RecordingSink sink;
  options::RunOptions options;
  // With benchmarks on and checks off, plain checks are still reported, as ignored. They also come
  // before the benchmarks, so tests::d moves ahead of tests::bench_long_name although the table
  // has it last.
  options.run_benchmarks = true;
  options.run_checks = false;
  // Placed between two working benchmarks, so that the result of tests::c_bench shows a failing
  // routine does not stop those after it.
  CheckEntry broken = bench_entry("tests::broken_bench");
  broken.bench = bench_failing;
  const CheckEntry table[] = {entry("tests::a"), bench_entry("tests::bench_long_name"), broken,
                              bench_entry("tests::c_bench"), entry("tests::d")};
  // The counter is shared by the tests of this program, so each test that checks it starts it from
  // zero.
  g_bench_calls = 0;
  EXPECT_EQ(run_recorded(table, options, w, sink), 101);
  // Each batch of one call reads the clock twice: 2 ms per iteration, 50 samples.
  const std::string measured = "measured(  2,000,000.00 ns/iter (+/- 0.00) = 2000 MB/s) ";
  const std::vector<std::string> want = {
      "run_start 5 seed=none",
      "start tests::a",
      "result tests::a ignored [total=5 passed=0 failed=0 ignored=0 measured=0 filtered_out=0]",
      "start tests::d",
      "result tests::d ignored [total=5 passed=0 failed=0 ignored=1 measured=0 filtered_out=0]",
      "start tests::bench_long_name",
      "result tests::bench_long_name " + measured +
          "[total=5 passed=0 failed=0 ignored=2 measured=0 filtered_out=0]",
      "start tests::broken_bench",
      "result tests::broken_bench failed [total=5 passed=0 failed=0 ignored=2 measured=1 "
      "filtered_out=0]",
      "start tests::c_bench",
      "result tests::c_bench " + measured +
          "[total=5 passed=0 failed=1 ignored=2 measured=1 filtered_out=0]",
      "finish [total=5 passed=0 failed=1 ignored=2 measured=2 filtered_out=0]"};
  EXPECT_EQ(sink.events, want);
  // The two working benchmarks make 51 calls each, 102 in all. The broken one uses a routine of
  // its own that never touches the counter.
  EXPECT_EQ(g_bench_calls, 2 * 51);  // calibration batch plus 50 samples, each
  ASSERT_EQ(sink.results.size(), 5u);
  // Results follow the order of the run, not of the table: index 0 is tests::a, 2 is
  // tests::bench_long_name and 3 is the broken benchmark. Name padding is asked for on the
  // measured benchmark but not on the check.
  EXPECT_FALSE(sink.results[0].desc.pad_name);
  EXPECT_TRUE(sink.results[2].desc.pad_name);
  // 50 samples of 2,000,000 ns each add up to 1e8. The benchmark has no execution time beside its
  // samples.
  EXPECT_EQ(sink.results[2].outcome.samples.sum, 50 * 2e6);
  EXPECT_FALSE(sink.results[2].exec_time.has_value());
  // The failing routine's print and its failure notice are its output.
  EXPECT_TRUE(std::regex_match(
      sink.results[3].output,
      std::regex("measuring\n\nthread 'main' \\([0-9]+\\) panicked at <unknown throw "
                 "site>:\nroutine broke\n(note: .*\n)?")))
      << sink.results[3].output;
  ASSERT_TRUE(sink.final_summary);
  EXPECT_EQ(sink.final_summary->metrics.at("tests::c_bench").value, 2e6);
}

// Outside bench mode iter calls the routine a single time, so the benchmark counts as a passed
// check with no measurement and no padded name.
TEST(Run, BenchmarksRunOnceAsChecksOutsideBenchMode) {
  World w;
  RecordingSink sink;
  const CheckEntry table[] = {entry("tests::a"), bench_entry("tests::b_bench")};
  g_bench_calls = 0;
  EXPECT_EQ(run_recorded(table, options::RunOptions{}, w, sink), 0);
  EXPECT_EQ(g_bench_calls, 1);
  ASSERT_EQ(sink.results.size(), 2u);
  EXPECT_EQ(sink.results[1].outcome.kind, CheckOutcome::Kind::Ok);
  EXPECT_FALSE(sink.results[1].desc.pad_name);
}

// Number of checks of the serial test now inside their bodies. Each body adds one on entry and
// takes it off on exit, so it is back at zero between rounds.
std::atomic<int> g_running{0};
// How many other checks the serial one saw, written by the serial check and read once the run is
// over.
std::atomic<int> g_seen_beside_serial{0};
void runs_beside_others() {
  ++g_running;
  // Staying inside for a few milliseconds makes the bodies overlap on a run with several threads;
  // without that, a missing serial rule could go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  --g_running;
}
void runs_alone() {
  // The increment returns the count including this check, so a lone serial check gets 1 here.
  const int at_start = ++g_running;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Takes the larger of the counts at the start and after the sleep, less this check itself. Alone
  // that is max(1, 1) - 1 = 0; with one neighbour at either moment it is 2 - 1 = 1.
  g_seen_beside_serial = std::max(at_start, g_running.load()) - 1;
  --g_running;
}

// On real threads: while a serial check runs, no other check of the list
// does, however many threads the run has.
TEST(Run, ASerialCheckRunsAlone) {
  std::vector<CheckEntry> table;
  for (const char* name : {"t::a", "t::b", "t::c", "t::d", "t::e", "t::f", "t::g"}) {
    table.push_back(entry(name, runs_beside_others));
  }
  // The serial check sits fourth of seven, so there are others both before and after it that could
  // run into it.
  table[3].check = runs_alone;
  table[3].desc.serial = true;
  // Thread timing differs from run to run, so one round that happens to go well proves little.
  for (int round = 0; round < 5; ++round) {
    World w;
    w.table = table;
    // The serial check itself can store nothing below 0, so finding 0 afterwards also shows that
    // it did run and did not merely leave the start value.
    g_seen_beside_serial = -1;
    EXPECT_EQ(w.main({"--test-threads", "4"}), 0) << w.err.text();
    EXPECT_EQ(g_seen_beside_serial, 0);
  }
}

// With one thread the failure of tests::a is known before tests::b would start. The total stays 2
// although the counts add up to 1: what was left out is not reported as ignored or filtered out.
TEST(Run, FailFastSummaryCountsLessThanTotal) {
  World w;
  RecordingSink sink;
  options::RunOptions options;
  options.fail_fast = true;
  const CheckEntry table[] = {entry("tests::a", fail), entry("tests::b")};
  EXPECT_EQ(run_recorded(table, options, w, sink), 101);
  EXPECT_EQ(sink.events.back(),
            "finish [total=2 passed=0 failed=1 ignored=0 measured=0 filtered_out=0]");
}

TEST(Run, OutputErrorEndsTheRunAtOnce) {
  World w;
  RecordingSink sink;
  // Operations count from 0, so the very first one fails. The sink has recorded it by then, and no
  // check starts and no finish follows.
  sink.fail_on = 0;  // on_run_start
  EXPECT_EQ(run_recorded(kThree, options::RunOptions{}, w, sink), 101);
  EXPECT_EQ(sink.events, std::vector<std::string>{"run_start 3 seed=none"});
  EXPECT_EQ(w.err.text(), "error: io error when listing tests: " +
                              describe_io_error(std::make_error_code(std::errc::io_error)) + "\n");
}

// The modes hand their end back and write nothing to standard error: the
// stderr line and the status are conclude's alone.
TEST(RunEnd, ModesReturnTheirEndAndLeaveStandardErrorToConclude) {
  const auto no_space = std::make_error_code(std::errc::no_space_on_device);
  // out_room is how much the output takes before it fails with no_space; the largest size_t stands
  // for no limit. want holds the end the mode returns, status what conclude makes of it.
  struct EndCase {
    std::string_view name;
    bool list;
    std::size_t out_room;
    std::span<const CheckEntry> table;
    RunEnd want;
    int status;
  };
  const CheckEntry failing[] = {entry("tests::a"), entry("tests::b", fail)};
  const EndCase cases[] = {
      {"listing", true, static_cast<std::size_t>(-1), kThree, Ending::Completed, 0},
      {"listing, stdout full", true, 0, kThree, OutputFailure{no_space}, 101},
      {"run", false, static_cast<std::size_t>(-1), kThree, Ending::Completed, 0},
      {"run with a failure", false, static_cast<std::size_t>(-1), failing, Ending::ChecksFailed,
       101},
      {"run, stdout full", false, 0, kThree, OutputFailure{no_space}, 101},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The modes are called directly here, without run_main, so the thread's display name has to be
    // set by the test.
    engine::set_thread_display_name("main");
    MapEnv env;
    StringOutput out(c.out_room);
    StringOutput err;
    FakeClock clock;
    const testing::FixedWallClock wall_clock;
    const RunnerWorld world{env,       out, err, false, clock, engine::system_thread_factory(),
                            wall_clock};
    options::RunOptions options;
    options.list = c.list;
    options.thread_count = 1;
    const RunEnd end = c.list ? list_checks(c.table, options, world)
                              : run_checks(c.table, options, world, RunTuning{}, "prog");
    // Fatal to the test on a mismatch, because the code below reads the value or the stop of both
    // ends according to this one answer.
    ASSERT_EQ(end.ok(), c.want.ok());
    if (end) {
      EXPECT_EQ(*end, *c.want);
    } else {
      EXPECT_EQ(std::get<OutputFailure>(end.stop()).error, no_space);
    }
    // Checked before conclude is called, so text written by the mode itself cannot be mistaken for
    // conclude's.
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(conclude(end, err), c.status);
    // Failed checks give status 101 without a line on standard error, since the report has already
    // told of them. Only the cases with no output room expect the error line.
    EXPECT_EQ(err.text(),
              c.status == 0 || c.out_room != 0
                  ? ""
                  : "error: io error when listing tests: " + describe_io_error(no_space) + "\n");
  }
}

TEST(RunMain, LogFileLinesInBothModes) {
  struct LogCase {
    std::string_view name;
    std::vector<std::string> args;
    std::string want;
  };
  const test_support::TempDir dir("run-main-log");
  const std::string path = dir.file("log.txt");
  const LogCase cases[] = {
      {"run",
       {"--test-threads", "1", "--logfile", path},
       "ok tests::a\nok tests::b\nok tests::c\n"},
      {"report_time",
       {"--test-threads=1", "-Zunstable-options", "--report-time", "--logfile", path},
       "ok tests::a <0.150s>\nok tests::b <0.150s>\nok tests::c <0.150s>\n"},
      {"list", {"--list", "--logfile", path}, "test tests::a\ntest tests::b\ntest tests::c\n"},
      {"list_filtered", {"--list", "b", "--logfile", path}, "test tests::b\n"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, and each starts with foreign text in it, so a log that was
    // appended to instead of replaced would not match.
    std::ofstream(path) << "old contents that must go\n";
    // With a step of 150 ms, a start and an end reading next to each other are one step apart,
    // which gives the 0.150s of the timed case.
    World w(std::chrono::milliseconds(150));
    w.env.set("QUORC_BOOTSTRAP", "1");
    EXPECT_EQ(w.main(c.args), 0) << w.err.text();
    EXPECT_EQ(read_file(path), c.want);
    // The warning ends without a newline, so whatever is written next to standard error follows on
    // the same line.
    EXPECT_EQ(w.err.text(), "warning: `--logfile` is deprecated");
  }
}

// Prints first so that the test can tell dropped output from output that never existed.
void skips_with_reason() {
  std::printf("looked around\n");
  ORVEX_SKIP("no network here");
}
void skips_without_reason() {
  ORVEX_SKIP();
}

// A check that skips at run time is reported and counted as one ignored
// with that reason by its attribute is, byte for byte, in every format and
// in the log file; what it printed before is dropped, as an ignored check
// has printed nothing.
TEST(RunMain, RunTimeSkipIsReportedAsTheIgnoreAttributeIs) {
  struct SkipCase {
    std::string_view name;
    CheckFn body;
    std::optional<std::string_view> reason;
    std::string want_pretty;
  };
  const SkipCase cases[] = {
      {"with a reason", skips_with_reason, "no network here",
       "\nrunning 2 tests\ntest t::a ... ok\ntest t::skips ... ignored, no network here\n\n"
       "test result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in "
       "0.00s\n\n"},
      {"without a reason", skips_without_reason, std::nullopt,
       "\nrunning 2 tests\ntest t::a ... ok\ntest t::skips ... ignored\n\n"
       "test result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in "
       "0.00s\n\n"},
  };
  engine::install_capture();  // so that what the check printed is captured, and must not show
  const test_support::TempDir dir("run-main-skip");
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckEntry skipping[] = {entry("t::a"), entry("t::skips", c.body)};
    // The body of the ignored check fails on purpose: if the ignore attribute were not honoured,
    // the run would return 101 instead of 0.
    CheckEntry ignored[] = {entry("t::a"), entry("t::skips", fail)};
    ignored[1].desc.ignore = true;
    ignored[1].desc.ignore_message = c.reason;
    // The fake clock stands still, so reports that contain durations are also equal byte for byte.
    for (const char* format : {"pretty", "terse", "json", "junit"}) {
      SCOPED_TRACE(format);
      std::string outputs[2];
      std::string logs[2];
      for (int i = 0; i < 2; ++i) {
        // Each of the two runs has its own log file; both are read back and compared after the
        // inner loop.
        const std::string log = dir.file("log" + std::to_string(i));
        World w;
        w.env.set("QUORC_BOOTSTRAP", "1");
        w.table = i == 0 ? std::span<const CheckEntry>(skipping) : ignored;
        EXPECT_EQ(w.main({"--test-threads", "1", "-Zunstable-options", "--format", format,
                          "--logfile", log}),
                  0);
        outputs[i] = w.out.text();
        logs[i] = read_file(log);
      }
      EXPECT_EQ(outputs[0], outputs[1]);
      EXPECT_EQ(logs[0], logs[1]);
      // The other formats are only compared with each other. Fixing the text of one format catches
      // the case where both runs are wrong in the same way.
      if (std::string_view(format) == "pretty") {
        EXPECT_EQ(outputs[0], c.want_pretty);
      }
    }
  }
}

// The log file is opened before the first line of the report in both modes, so a failure leaves
// standard output empty. Only the deprecation warning comes earlier, and the error runs on from it
// on the same line.
TEST(RunMain, LogFileInAMissingDirectoryFailsBeforeAnyOutput) {
  const test_support::TempDir dir("run-main-log");
  const std::string path = dir.file("no-such-dir/log.txt");
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "list" : "run");
    World w;
    std::vector<std::string> args = {"--logfile", path};
    if (list) {
      args.push_back("--list");
    }
    EXPECT_EQ(w.main(args), 101);
    EXPECT_EQ(w.out.text(), "");
    EXPECT_EQ(w.err.text(),
              "warning: `--logfile` is deprecated"
              "error: io error when listing tests: No such file or directory (os error 2, kind "
              "NotFound)\n");
  }
}

TEST(RunMain, ListingCountsAndKindWords) {
  World w;
  const CheckEntry table[] = {entry("tests::a"), bench_entry("tests::b_bench")};
  w.table = table;
  EXPECT_EQ(w.main({"--list"}), 0);
  EXPECT_EQ(w.out.text(), "tests::a: test\ntests::b_bench: benchmark\n\n1 test, 1 benchmark\n");
  EXPECT_EQ(w.err.text(), "");
}

// ORVEX_LIST_CHECK_KIND adds the kind to the JSON listing only.
TEST(RunMain, CheckKindVariableReachesTheJsonListing) {
  CheckEntry integration = entry("tests::i");
  integration.desc.check_kind = CheckKind::Integration;
  const CheckEntry table[] = {entry("tests::a"), integration};
  for (const bool set : {false, true}) {
    SCOPED_TRACE(set ? "set" : "unset");
    World w;
    w.table = table;
    w.env.set("QUORC_BOOTSTRAP", "1");
    if (set) {
      w.env.set("ORVEX_LIST_CHECK_KIND", "");
    }
    EXPECT_EQ(w.main({"--list", "-Zunstable-options", "--format=json"}), 0) << w.err.text();
    const std::string text = w.out.text();
    // The name is followed directly by the ignore field whether or not the variable is set. The
    // closing brace in the two searches below pins the kind as the last field, so existing fields
    // keep their places.
    EXPECT_EQ(text.find(R"("name": "tests::a", "ignore")") != std::string::npos, true) << text;
    EXPECT_EQ(text.find(R"(, "check_kind": "unit" })") != std::string::npos, set) << text;
    EXPECT_EQ(text.find(R"(, "check_kind": "integration" })") != std::string::npos, set) << text;
    // The same table and variable with the terse format, whose lines must not change.
    World terse;
    terse.table = table;
    if (set) {
      terse.env.set("ORVEX_LIST_CHECK_KIND", "");
    }
    EXPECT_EQ(terse.main({"--list", "--format", "terse"}), 0);
    EXPECT_EQ(terse.out.text(), "tests::a: test\ntests::i: test\n");
  }
}

TEST(RunMain, ListingNeverReadsTheThreadCount) {
  World w;
  // A value that ends a real run with a fatal error, as the thread_count_zero case shows; a
  // listing that succeeds therefore never looked at it.
  w.env.set("QUOR_TEST_THREADS", "0");
  EXPECT_EQ(w.main({"--list", "--format", "terse"}), 0);
  EXPECT_EQ(w.out.text(), "tests::a: test\ntests::b: test\ntests::c: test\n");
}

TEST(RunMain, HelpGoesToStandardOutput) {
  World w;
  EXPECT_EQ(w.main({"--help"}), 0);
  // The expected text is taken from the option parser for the same arguments, so the test checks
  // where help goes without repeating its wording.
  const std::vector<std::string> args = {"prog", "--help"};
  const options::ParseOutcome parsed = options::parse_run_options(args, w.env);
  ASSERT_TRUE(std::holds_alternative<options::HelpRequested>(parsed));
  EXPECT_EQ(w.out.text(), std::get<options::HelpRequested>(parsed).text);
  EXPECT_EQ(w.err.text(), "");
}

TEST(RunMain, UsageErrorsGoToStandardError) {
  World w;
  const test_support::TempDir dir("run-main-log");
  // The log option comes before the bad one, yet neither the file nor the deprecation warning
  // appears: the whole command line has to parse before any option takes effect.
  EXPECT_EQ(w.main({"--logfile", dir.file("never-created.txt"), "--bogus"}), 101);
  EXPECT_EQ(w.out.text(), "");
  EXPECT_EQ(w.err.text(), "error: Unrecognized option: 'bogus'\n");
  EXPECT_NE(::access(dir.file("never-created.txt").c_str(), F_OK), 0);
}

TEST(RunMain, StdoutFailureBecomesTheOutputError) {
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "list" : "run");
    MapEnv env;
    // Room for 3 is less than the first line of either mode needs, so the output fails after it
    // has accepted something, unlike the cases above with no room at all.
    StringOutput out(3);
    StringOutput err;
    FakeClock clock;
    const testing::FixedWallClock wall_clock;
    const RunnerWorld world{env,       out, err, false, clock, engine::system_thread_factory(),
                            wall_clock};
    std::vector<std::string> args = {"prog"};
    if (list) {
      args.push_back("--list");
    }
    EXPECT_EQ(run_main(kThree, args, world), 101);
    EXPECT_EQ(err.text(),
              "error: io error when listing tests: " +
                  describe_io_error(std::make_error_code(std::errc::no_space_on_device)) + "\n");
  }
}

// Fatal errors write the failure notice on this thread's standard error,
// which a capture scope collects here.
struct FatalCase {
  std::string_view name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  // message and file are pasted into a regular expression, which lets file be a pattern. A new
  // case must escape characters that have a meaning there; an unescaped dot merely matches any
  // character.
  std::string message;
  std::string file;
};

TEST(RunMain, FatalErrorsWriteTheNoticeToTheErrorOutputAndNothingElse) {
  // Argument numbers count the program name as 0: prog is 0, ok is 1 and the bad one is 2. The
  // byte 0xff cannot occur in UTF-8 text.
  const FatalCase cases[] = {
      {"non_utf8_argument",
       {"ok", "bad\xff"},
       {},
       "argument 2 is not valid UTF-8 text",
       "runner/app/run_main.cpp"},
      {"thread_count_zero",
       {},
       {{"QUOR_TEST_THREADS", "0"}},
       "QUOR_TEST_THREADS is `0`, should be a positive integer.",
       "runner/options/[a-z_]+.cpp"},
      {"thread_count_word",
       {"--format", "terse"},
       {{"QUOR_TEST_THREADS", "four"}},
       "QUOR_TEST_THREADS is `four`, should be a positive integer.",
       "runner/options/[a-z_]+.cpp"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    for (const auto& [name, value] : c.env) {
      w.env.set(name, value);
    }
    // A fatal error comes back as status 101 and does not end the process, so the loop can go on
    // to the next case. Standard output is empty because these errors precede the report.
    EXPECT_EQ(w.main(c.args), 101);
    EXPECT_EQ(w.out.text(), "");
    EXPECT_TRUE(std::regex_match(
        w.err.text(),
        std::regex("\nthread 'main' \\([0-9]+\\) panicked at " + c.file + ":[0-9]+:[0-9]+:\n" +
                   c.message +
                   "\n(note: run with `QUOR_BACKTRACE=1` environment variable to display a "
                   "backtrace\n)?")))
        << w.err.text();
  }
}

// The thread count and the creators both depend on the processors; they are
// asked once a run, and only in a run.
TEST(RunMain, AsksTheProcessorsOnceARun) {
  // args include the program name here, because run_main is called directly to use a changed
  // world.
  struct Case {
    std::vector<std::string> args;
    int want_asked;
  };
  const Case cases[] = {
      {{"prog"}, 1}, {{"prog", "--test-threads", "2"}, 1}, {{"prog", "--list"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    World w;
    int asked = 0;
    RunnerWorld world = w.world();
    // Counts the questions in place of asking the system. A thread count given on the command line
    // still expects one, since the creators need the answer as well.
    world.processors = [&asked]() -> std::optional<std::size_t> {
      ++asked;
      return 3;
    };
    EXPECT_EQ(run_main(kThree, c.args, world), 0);
    EXPECT_EQ(asked, c.want_asked);
  }
}

TEST(RunMain, PermanentSpawnFailureIsFatal) {
  World w;
  // Operation not permitted will not go away by trying again, so the run must give up. Two threads
  // are asked for so that the run needs the factory at all.
  testing::RefusingFactory refusing(std::errc::operation_not_permitted);
  const RunnerWorld world{w.env, w.out, w.err, false, w.clock, refusing, w.wall_clock};
  EXPECT_EQ(run_main(kThree, std::vector<std::string>{"prog", "--test-threads=2"}, world), 101);
  // The search is anchored at the front but open at the end, so the notice must come first while a
  // backtrace hint may follow it.
  EXPECT_TRUE(std::regex_search(
      w.err.text(),
      std::regex(
          "^\nthread 'main' \\([0-9]+\\) panicked at runner/engine/thread_executor.cpp:[0-9]+:"
          "[0-9]+:\nfailed to spawn thread to run test: Operation not permitted \\(os "
          "error 1, kind PermissionDenied\\)\n")))
      << w.err.text();
  // The report had started: the running line, and the head of nothing else.
  EXPECT_EQ(w.out.text(), "\nrunning 3 tests\n");
}

// Guards g_events, which checks append to from several threads in the case with --test-threads 2.
std::mutex g_events_mutex;
std::vector<std::string> g_events;

void note_event(std::string event) {
  const std::lock_guard lock(g_events_mutex);
  g_events.push_back(std::move(event));
}

void noting_check() {
  note_event("check");
}

// The run asks the world to set up the process-wide hooks once, before the
// first check, with capture as the options say; a listing asks for none.
TEST(RunMain, AsksTheWorldForTheProcessHooksOnceBeforeTheFirstCheck) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // All checks note the same word, so the order in which two threads finish them does not matter;
  // only the hook entry has a fixed place, ahead of them.
  const Case cases[] = {
      {{"--test-threads", "1"}, {"hooks capture=1", "check", "check", "check"}},
      {{"--nocapture", "--test-threads", "2"}, {"hooks capture=0", "check", "check", "check"}},
      {{"--list"}, {}},
  };
  const CheckEntry table[] = {entry("tests::a", noting_check), entry("tests::b", noting_check),
                              entry("tests::c", noting_check)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    g_events.clear();
    World w;
    w.table = table;
    RunnerWorld world = w.world();
    // Replaces the set-up with a note of its argument, so the test process keeps the hooks it has.
    // It goes through note_event, which puts it in one sequence with the checks.
    world.install_hooks = [](bool capture) {
      note_event(std::string("hooks capture=") + (capture ? "1" : "0"));
    };
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "prog");
    EXPECT_EQ(run_main(w.table, args, world), 0);
    const std::lock_guard lock(g_events_mutex);
    EXPECT_EQ(g_events, c.want);
  }
}

TEST(RunMain, PrettyRunOfPassingAndCapturedChecks) {
  engine::install_capture();
  World w;
  // tests::c would fail, but --skip removes it, leaving status 0 and one filtered out. tests::a
  // printed nothing, so it has no output block and appears only in the list of successes.
  const CheckEntry table[] = {entry("tests::a"), entry("tests::b", print_then_pass),
                              entry("tests::c", fail)};
  w.table = table;
  EXPECT_EQ(w.main({"--test-threads", "1", "--show-output", "--skip", "c"}), 0);
  // FakeClock without a step: the run takes no time.
  EXPECT_EQ(w.out.text(),
            "\nrunning 2 tests\n"
            "test tests::a ... ok\n"
            "test tests::b ... ok\n"
            "\nsuccesses:\n\n---- tests::b stdout ----\nhello\n\n"
            "\nsuccesses:\n    tests::a\n    tests::b\n"
            "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out; "
            "finished in 0.00s\n\n");
}

}  // namespace
}  // namespace runner::app
