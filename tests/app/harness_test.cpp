// What a test engine asks of a run through the environment: the shard to
// run, the status file, the report file renamed into place, the
// premature-exit marker, NO_COLOR, the test filter and fail-fast, the
// shards of several targets and shards balanced by times; and the tee that carries one event
// stream to several listeners.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runner/app/harness_env.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/standard_streams.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/failure.hpp"
#include "runner/report/sinks.hpp"
#include "runner/run_main.hpp"
#include "tests/support/engine_fakes.hpp"
#include "tests/support/outputs.hpp"
#include "tests/support/temp_dir.hpp"

namespace runner::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::RecordingSink;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a caller that must tell a missing file from an empty one has to check
// for existence itself.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private folder for the files of one run, removed at the end.
struct TempFolder {
  // Directory iteration has no specified order, so the names are sorted to let tests compare them
  // with an exact list. Only the direct entries are listed, and an empty folder gives an empty
  // vector.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(path)) {
      found.push_back(item.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // dir has to stay declared before path: members are initialised in declaration order, and the
  // initialiser of path calls dir.path().
  test_support::TempDir dir{"harness"};
  const fs::path& path = dir.path();
};

struct RunEnd {
  int status = -1;
  std::string out;
  std::string err;
};

// Check bodies take no arguments, so this pointer is how they move time forward. It points at a
// local of run_with and is null outside a run, which means a body that uses it may only be called
// through run_with.
FakeClock* g_clock = nullptr;  // the clock of the run in progress

// Runs `table` through the entry with "/bin/dir/prog" as the program,
// `args` after it, exactly the variables of `env`, standard output not a
// terminal unless `terminal`, and a clock that moves only when told.
RunEnd run_with(std::span<const CheckEntry> table, std::vector<std::string> args, MapEnv env,
                bool terminal = false) {
  // A fatal error names the thread it happened on, and the tests of bad shard numbers expect
  // 'main' there.
  engine::set_thread_display_name("main");
  FakeClock clock;
  g_clock = &clock;
  StringOutput out;
  StringOutput err;
  const testing::FixedWallClock wall_clock;
  const RunnerWorld world{env,       out, err, terminal, clock, engine::system_thread_factory(),
                          wall_clock};
  // The program path goes in front of the caller's arguments, as in argv. Its last component,
  // prog, is what the report file shows as the suite name.
  args.insert(args.begin(), "/bin/dir/prog");
  RunEnd end;
  end.status = run_main(table, args, world);
  // The clock dies with this call, so the pointer is cleared before it could dangle.
  g_clock = nullptr;
  end.out = out.text();
  end.err = err.text();
  return end;
}

void pass() {}

CheckEntry entry(std::string_view name, CheckFn fn = pass) {
  return testing::check_entry(name, fn);
}

// The digit in each name is also its position in name order, so the expected shards can be read
// off directly: with 3 shards, index 1 holds the positions 1 and 4, which are c1 and c4.
const CheckEntry kSeven[] = {entry("t::c0"), entry("t::c1"), entry("t::c2"), entry("t::c3"),
                             entry("t::c4"), entry("t::c5"), entry("t::c6")};

// The names of the "test NAME ... ok" lines, in report order.
std::vector<std::string> reported_names(const std::string& out) {
  std::vector<std::string> names;
  const std::regex line("test (\\S+) \\.\\.\\. ok\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// Captures the five counts between the verdict and the time, for instance "7 passed; 0 failed; 0
// ignored; 0 measured; 0 filtered out". Both the verdict word and the duration are dropped. The
// fixed text returned when nothing matches makes a comparison fail with a readable reason.
std::string summary_counts(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m,
                         std::regex("test result: \\w+\\. ([^;]+; [^;]+; [^;]+; [^;]+; "
                                    "[^;]+); finished"))) {
    return "no summary";
  }
  return m[1];
}

// Both values are text, not numbers, so that tests can also pass forms such as "+7" or values out
// of range.
MapEnv shard_env(std::string total, std::string index) {
  MapEnv env;
  env.set(std::string(kTotalShardsVar), std::move(total));
  env.set(std::string(kShardIndexVar), std::move(index));
  return env;
}

TEST(Sharding, KeepsThePositionsOfItsResidueInNameOrder) {
  struct Case {
    std::string total, index;
    std::vector<std::string> args;
    std::vector<std::string> want;
    std::string counts;
  };
  // A check at position p is kept when p % total equals the index, and the ones left to other
  // shards count as filtered out. For 3 and 2 that keeps positions 2 and 5, and 7 - 2 = 5 are
  // filtered out. A shard may be empty, as with 10 and 8, and still succeeds. With c0 skipped, c1
  // moves to position 0, so index 0 of 2 gets c1, c3 and c5, and the 4 filtered out are c0 plus
  // the three of the other shard.
  const Case cases[] = {
      {"1",
       "0",
       {},
       {"t::c0", "t::c1", "t::c2", "t::c3", "t::c4", "t::c5", "t::c6"},
       "7 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"},
      {"3",
       "0",
       {},
       {"t::c0", "t::c3", "t::c6"},
       "3 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
      {"3",
       "2",
       {},
       {"t::c2", "t::c5"},
       "2 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out"},
      {"+7", "6", {}, {"t::c6"}, "1 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out"},
      {"10", "8", {}, {}, "0 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out"},
      // Positions count among what selection left, not in the whole table.
      {"2",
       "0",
       {"--skip", "c0"},
       {"t::c1", "t::c3", "t::c5"},
       "3 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
      {"2",
       "1",
       {"c"},
       {"t::c1", "t::c3", "t::c5"},
       "3 passed; 0 failed; 0 ignored; 0 measured; 4 filtered out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("total " + c.total + " index " + c.index);
    std::vector<std::string> args = {"--test-threads", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunEnd end = run_with(kSeven, args, shard_env(c.total, c.index));
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(reported_names(end.out), c.want);
    EXPECT_EQ(summary_counts(end.out), c.counts);
    // The opening count is taken after sharding, and only exactly one check gets the singular: an
    // empty shard says "0 tests".
    const std::string running = "\nrunning " + std::to_string(c.want.size()) +
                                (c.want.size() == 1 ? " test\n" : " tests\n");
    EXPECT_EQ(end.out.substr(0, running.size()), running);
  }
}

TEST(Sharding, TheShardsOfOneRunRunEveryCheckOnce) {
  // With 9 shards for seven checks, two shards have nothing to run.
  for (const std::size_t total : {1u, 2u, 3u, 4u, 7u, 9u}) {
    SCOPED_TRACE("total " + std::to_string(total));
    std::vector<std::string> all;
    for (std::size_t index = 0; index < total; ++index) {
      // Shuffled shards must still agree on the partition.
      MapEnv env = shard_env(std::to_string(total), std::to_string(index));
      // The shuffle options are passed behind -Z unstable-options, and the runs in this file that
      // use it set this variable to 1 as well.
      env.set("QUORC_BOOTSTRAP", "1");
      const RunEnd end = run_with(
          kSeven, {"-Z", "unstable-options", "--shuffle-seed", std::to_string(index + 5)}, env);
      EXPECT_EQ(end.status, 0) << end.err;
      const std::vector<std::string> names = reported_names(end.out);
      all.insert(all.end(), names.begin(), names.end());
    }
    // Shuffling changes the order within a shard, so the names are sorted first. Comparing the
    // whole list then catches a check that ran twice as well as one that no shard ran.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"t::c0", "t::c1", "t::c2", "t::c3", "t::c4", "t::c5",
                                             "t::c6"}));
  }
}

// Shard 1 of 3 would run only c1 and c4, yet the listing shows the seven checks and counts them as
// 7.
TEST(Sharding, AListingIsNotSharded) {
  const RunEnd end = run_with(kSeven, {"--list"}, shard_env("3", "1"));
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out,
            "t::c0: test\nt::c1: test\nt::c2: test\nt::c3: test\nt::c4: test\nt::c5: test\n"
            "t::c6: test\n\n7 tests, 0 benchmarks\n");
}

TEST(Sharding, BadNumbersAreFatalBeforeAnyReportOrFile) {
  engine::install_capture();
  // An empty optional leaves the variable unset, which is a different error from setting it to an
  // empty string: the first complains about the missing partner, the second about the value.
  struct Case {
    std::optional<std::string> total, index;
    std::string message;
  };
  const Case cases[] = {
      {"abc", "0", "TEST_TOTAL_SHARDS is `abc`, should be a positive integer."},
      {"0", "0", "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
      {"", "0", "TEST_TOTAL_SHARDS is ``, should be a positive integer."},
      {"99999999999999999999", "0",
       "TEST_TOTAL_SHARDS is `99999999999999999999`, should be a positive integer."},
      {"3", "-1", "TEST_SHARD_INDEX is `-1`, should be a non-negative integer."},
      {"3", "3", "TEST_SHARD_INDEX is `3`, should be less than TEST_TOTAL_SHARDS (`3`)."},
      {"3", std::nullopt, "TEST_TOTAL_SHARDS is `3`, but TEST_SHARD_INDEX is not set."},
      {std::nullopt, "1", "TEST_SHARD_INDEX is `1`, but TEST_TOTAL_SHARDS is not set."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder dir;
    MapEnv env;
    if (c.total) {
      env.set(std::string(kTotalShardsVar), *c.total);
    }
    if (c.index) {
      env.set(std::string(kShardIndexVar), *c.index);
    }
    // The three file variables are set to paths that could be created, so a file made before the
    // shard numbers were checked would show up in the folder listing at the end of the case.
    env.set(std::string(kShardStatusFileVar), (dir.path / "status").string());
    env.set(std::string(kPrematureExitFileVar), (dir.path / "premature").string());
    env.set(std::string(kXmlOutputFileVar), (dir.path / "test.xml").string());
    const RunEnd end = run_with(kSeven, {}, env);
    EXPECT_EQ(end.status, 101);
    EXPECT_EQ(end.out, "");
    // The whole of standard error has to match, so extra output fails the test as well. The
    // message is turned into a literal pattern by putting a backslash before each special
    // character: "(`3`)." becomes "\(`3`\)\.". The backtrace note is optional because only the
    // first notice of the process carries it, and which case comes first depends on the tests that
    // ran before.
    EXPECT_TRUE(std::regex_match(
        end.err,
        std::regex("\nthread 'main' \\([0-9]+\\) panicked at runner/app/harness_env.cpp:"
                   "[0-9]+:[0-9]+:\n" +
                   std::regex_replace(c.message, std::regex("[()+*?.^$\\[\\]]"), "\\$&") +
                   "\n(note: run with `QUOR_BACKTRACE=1` environment variable to display a "
                   "backtrace\n)?")))
        << end.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
}

// Bazel's --test_filter: its comma-separated filters select as free
// arguments do, and free arguments on the command line win over it.
TEST(TestBridgeFilter, SelectsAsFreeArgumentsDoAndYieldsToThem) {
  struct Case {
    std::string filters;
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // Empty items between commas are dropped, so "," selects like no filter at all. A free argument
  // replaces the variable instead of adding to it: "c1,c3" with c2 runs c2 alone. --exact applies
  // to the filters from the variable too, which is why "c1" matches nothing there while "t::c3"
  // does. --skip still narrows what they select. A filter that matches nothing is not an error.
  const Case cases[] = {
      {"c1,c3", {}, {"t::c1", "t::c3"}},
      {",c1,,c3,", {}, {"t::c1", "t::c3"}},
      {"", {}, {"t::c0", "t::c1", "t::c2", "t::c3", "t::c4", "t::c5", "t::c6"}},
      {",", {}, {"t::c0", "t::c1", "t::c2", "t::c3", "t::c4", "t::c5", "t::c6"}},
      {"c1,c3", {"c2"}, {"t::c2"}},
      {"c1,t::c3", {"--exact"}, {"t::c3"}},
      {"t::c", {"--skip", "c4"}, {"t::c0", "t::c1", "t::c2", "t::c3", "t::c5", "t::c6"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    std::vector<std::string> args = {"--test-threads", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunEnd end = run_with(kSeven, args, MapEnv{{std::string(kTestOnlyVar), c.filters}});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(reported_names(end.out), c.want);
    // No shard is set here, so whatever is filtered out was dropped by name: 7 less the number of
    // expected checks.
    EXPECT_NE(end.out.find(std::to_string(7 - c.want.size()) + " filtered out"), std::string::npos);
  }
  // A listing lists the whole table.
  const RunEnd listed = run_with(kSeven, {"--list"}, MapEnv{{std::string(kTestOnlyVar), "c1"}});
  EXPECT_EQ(listed.out,
            "t::c0: test\nt::c1: test\nt::c2: test\nt::c3: test\nt::c4: test\nt::c5: test\n"
            "t::c6: test\n\n7 tests, 0 benchmarks\n");
}

void fails() {
  fail_check("down");
}

TEST(TestBridgeFailFast, StopsAfterTheFirstFailureWithoutTheGate) {
  engine::install_capture();
  const CheckEntry table[] = {entry("t::a"), entry("t::b", fails), entry("t::c"), entry("t::d")};
  struct Case {
    std::optional<std::string> value;
    std::string counts;
  };
  // With fail-fast on, t::a passes, t::b fails, and t::c and t::d never start; they appear in none
  // of the counts, not even as filtered out. An empty value and "0" leave it off, just as an unset
  // variable does, while "yes" turns it on like "1".
  const Case cases[] = {
      {"1", "1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"},
      {"yes", "1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"},
      {"0", "3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"},
      {"", "3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"},
      {std::nullopt, "3 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    MapEnv env;
    if (c.value) {
      env.set(std::string(kFailFastVar), *c.value);
    }
    // One thread makes the counts certain: with more, t::c or t::d could already be running when
    // t::b fails.
    const RunEnd end = run_with(table, {"--test-threads", "1"}, env);
    EXPECT_EQ(end.status, 101);
    EXPECT_EQ(summary_counts(end.out), c.counts);
  }
}

// Runs every shard of `groups` targets of `shards` shards each (none: the
// test runner sets no shard) over kSeven and returns the names each ran,
// in global shard order.
std::vector<std::vector<std::string>> run_all_shards(std::size_t groups,
                                                     std::optional<std::size_t> shards,
                                                     const MapEnv& base = {}) {
  // The groups are the outer loop, so the entry at group * shards + index is what that global
  // shard ran. Without a shard count there is one run per group, with neither shard variable set.
  std::vector<std::vector<std::string>> ran;
  for (std::size_t group = 0; group < groups; ++group) {
    for (std::size_t index = 0; index < shards.value_or(1); ++index) {
      // Each run starts from a fresh copy, so settings do not carry over from one shard to the
      // next and base stays as the caller gave it.
      MapEnv env = base;
      if (shards) {
        env.set(std::string(kTotalShardsVar), std::to_string(*shards));
        env.set(std::string(kShardIndexVar), std::to_string(index));
      }
      env.set(std::string(kShardGroupVar), std::to_string(group) + "/" + std::to_string(groups));
      const RunEnd end = run_with(kSeven, {"--test-threads", "1"}, env);
      EXPECT_EQ(end.status, 0) << end.err;
      ran.push_back(reported_names(end.out));
    }
  }
  return ran;
}

TEST(ShardGroup, EachTargetRunsItsPartOfOnePartition) {
  // Group i of n with T shards runs global shard i * T + index of n * T.
  EXPECT_EQ(run_all_shards(2, 2),
            (std::vector<std::vector<std::string>>{
                {"t::c0", "t::c4"}, {"t::c1", "t::c5"}, {"t::c2", "t::c6"}, {"t::c3"}}));
  // Without shard variables a target counts as a single shard, so three groups split the checks
  // just as one group of three shards does below.
  EXPECT_EQ(run_all_shards(3, std::nullopt),
            (std::vector<std::vector<std::string>>{
                {"t::c0", "t::c3", "t::c6"}, {"t::c1", "t::c4"}, {"t::c2", "t::c5"}}));
  EXPECT_EQ(run_all_shards(1, 3),
            (std::vector<std::vector<std::string>>{
                {"t::c0", "t::c3", "t::c6"}, {"t::c1", "t::c4"}, {"t::c2", "t::c5"}}));
}

TEST(ShardGroup, BadValuesAreFatalAndNameTheVariable) {
  engine::install_capture();
  struct Case {
    std::string value;
    std::string message;
  };
  // The last value is well formed, but it is the largest 64-bit unsigned number, and multiplied by
  // the 2 shards of the environment it would overflow. It therefore gets a message of its own
  // instead of a wrapped, much smaller total.
  const Case cases[] = {
      {"2/2", "ORVEX_SHARD_GROUP is `2/2`, should be `i/n` with i less than n."},
      {"0/0", "ORVEX_SHARD_GROUP is `0/0`, should be `i/n` with i less than n."},
      {"1", "ORVEX_SHARD_GROUP is `1`, should be `i/n` with i less than n."},
      {"", "ORVEX_SHARD_GROUP is ``, should be `i/n` with i less than n."},
      {"a/2", "ORVEX_SHARD_GROUP is `a/2`, should be `i/n` with i less than n."},
      {"0/2/3", "ORVEX_SHARD_GROUP is `0/2/3`, should be `i/n` with i less than n."},
      {"-1/2", "ORVEX_SHARD_GROUP is `-1/2`, should be `i/n` with i less than n."},
      {"0/18446744073709551615",
       "ORVEX_SHARD_GROUP is `0/18446744073709551615`: 18446744073709551615 groups of 2 shards "
       "are too many."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempFolder dir;
    MapEnv env = shard_env("2", "0");
    env.set(std::string(kShardGroupVar), c.value);
    env.set(std::string(kShardStatusFileVar), (dir.path / "status").string());
    const RunEnd end = run_with(kSeven, {}, env);
    EXPECT_EQ(end.status, 101);
    EXPECT_EQ(end.out, "");
    EXPECT_NE(end.err.find("harness_env.cpp:"), std::string::npos);
    // The line feeds on both sides make sure that the message is a whole line of its own, without
    // matching the thread id and position printed before it.
    EXPECT_NE(end.err.find("\n" + c.message + "\n"), std::string::npos) << end.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
}

// The duration is a template parameter because a check body is a function without arguments.
// Nothing sleeps: only the fake clock of the current run moves, so the recorded times are exact.
template <int Ms>
void takes() {
  g_clock->advance(std::chrono::milliseconds(Ms));
}

// The times are deliberately out of step with the names. Plain sharding by position would give w0,
// w2 and w4 to shard 0, so a run that ignored the times could not pass the balancing test.
const CheckEntry kTimed[] = {entry("t::w0", takes<50>), entry("t::w1", takes<10>),
                             entry("t::w2", takes<40>), entry("t::w3", takes<20>),
                             entry("t::w4", takes<30>), entry("t::w5", takes<0>)};

// The report file of one whole run of kTimed with `args`, at `path`.
void write_times(const fs::path& path, std::vector<std::string> args) {
  args.insert(args.begin(), {"--test-threads", "1"});
  const RunEnd end = run_with(kTimed, args, MapEnv{{std::string(kXmlOutputFileVar), path}});
  ASSERT_EQ(end.status, 0) << end.err;
}

TEST(ShardTimes, BalancesByAnEarlierRunsReport) {
  TempFolder dir;
  const fs::path all = dir.path / "all.xml";
  const fs::path without_w5 = dir.path / "without_w5.xml";
  write_times(all, {});
  write_times(without_w5, {"--skip", "w5"});
  struct Case {
    const char* name;
    fs::path times;
    std::vector<std::vector<std::string>> want;
  };
  // Checks are placed from the longest to the shortest, each on the shard with the smallest sum so
  // far; equal sums go to the shard with fewer checks, then to the lower index. In the second case
  // that gives: w0 (50) to 0, w2 (40) to 1, w4 (30) to 1 for 70, w5 (30) to 0 for 80, w3 (20) to 1
  // for 90, w1 (10) to 0 for 90.
  const Case cases[] = {
      // 50 to 0, 40 to 1, 30 to 1, 20 to 0, 10 to 0 (70 = 70, 2 = 2: the
      // lower index), 0 to 1.
      {"every check timed", all, {{"t::w0", "t::w1", "t::w3"}, {"t::w2", "t::w4", "t::w5"}}},
      // w5 gets the median, 30, and comes after w4 by name.
      {"w5 without a time", without_w5, {{"t::w0", "t::w1", "t::w5"}, {"t::w2", "t::w3", "t::w4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> ran;
    for (const std::string index : {"0", "1"}) {
      MapEnv env = shard_env("2", index);
      env.set(std::string(kShardTimesVar), c.times.string());
      // A shuffled shard still runs the same part.
      env.set("QUORC_BOOTSTRAP", "1");
      const RunEnd end = run_with(kTimed, {"-Z", "unstable-options", "--shuffle-seed", "3"}, env);
      EXPECT_EQ(end.status, 0) << end.err;
      std::vector<std::string> names = reported_names(end.out);
      // The seed may change the order of the run but not its members, so only the sorted names are
      // compared.
      std::sort(names.begin(), names.end());
      ran.push_back(names);
    }
    EXPECT_EQ(ran, c.want);
  }
}

TEST(ShardTimes, TheShardsOfAllGroupsRunEveryCheckOnce) {
  TempFolder dir;
  const fs::path times = dir.path / "times.xml";
  // Times for some of kSeven's checks only; the others get the median.
  std::ofstream(times) << R"(<testsuites><testsuite name="x"><testcase classname="t" name="c2" )"
                          R"(time="3"/><testcase classname="t" name="c5" time="0.5"/>)"
                          R"(<testcase classname="t" name="c5" time="1"/>)"
                          R"(<testcase classname="t" name="gone" time="9"/></testsuite>)"
                          R"(</testsuites>)";
  const MapEnv env{{std::string(kShardTimesVar), times.string()}};
  // The last pair makes 10 global shards, more than there are checks, so some stay empty and must
  // still succeed.
  for (const auto& [groups, shards] :
       {std::pair<std::size_t, std::size_t>{1, 2}, {2, 1}, {2, 2}, {3, 2}, {2, 5}}) {
    SCOPED_TRACE(std::to_string(groups) + " groups of " + std::to_string(shards));
    std::vector<std::string> all;
    for (const std::vector<std::string>& names : run_all_shards(groups, shards, env)) {
      all.insert(all.end(), names.begin(), names.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"t::c0", "t::c1", "t::c2", "t::c3", "t::c4", "t::c5",
                                             "t::c6"}));
  }
  // The five checks without a time weigh the median of 3 s and 1 s (c5's
  // longer time): c2 (3), c0 (2), c1 (2), c3 (2), c4 (2), c6 (2), c5 (1) go
  // to 0, 1, 1, 0, 1, 0, 1.
  EXPECT_EQ(run_all_shards(1, 2, env),
            (std::vector<std::vector<std::string>>{{"t::c2", "t::c3", "t::c6"},
                                                   {"t::c0", "t::c1", "t::c4", "t::c5"}}));
}

TEST(ShardTimes, AFileThatCannotBeReadIsFatalAndOnlyReadWhenSharding) {
  engine::install_capture();
  TempFolder dir;
  const fs::path bad = dir.path / "bad.xml";
  std::ofstream(bad) << "<testsuite><testcase name='a' time='soon'/></testsuite>";
  struct Case {
    fs::path path;
    std::string message;
  };
  // The first two paths fail in the system and carry its error text; the third is read but does
  // not parse. Byte 11 is counted from zero and is where the testcase element begins, since
  // "<testsuite>" takes up bytes 0 to 10.
  const Case cases[] = {
      {dir.path / "missing.xml", "ORVEX_SHARD_TIMES names `" + (dir.path / "missing.xml").string() +
                                     "`, which cannot be read: No such file or directory."},
      {dir.path, "ORVEX_SHARD_TIMES names `" + dir.path.string() +
                     "`, which cannot be read: Is a directory."},
      {bad, "ORVEX_SHARD_TIMES names `" + bad.string() +
                "`, which is not a JUnit report: the time `soon` is not a number of seconds at "
                "byte 11."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    MapEnv env = shard_env("2", "1");
    env.set(std::string(kShardTimesVar), c.path.string());
    const RunEnd end = run_with(kSeven, {}, env);
    EXPECT_EQ(end.status, 101);
    EXPECT_EQ(end.out, "");
    EXPECT_NE(end.err.find("\n" + c.message + "\n"), std::string::npos) << end.err;

    // Unsharded, and in a listing, the file is never read.
    const MapEnv unsharded{{std::string(kShardTimesVar), c.path.string()}};
    EXPECT_EQ(run_with(kSeven, {"--test-threads", "1"}, unsharded).status, 0);
    EXPECT_EQ(run_with(kSeven, {"--list"}, env).status, 0);
  }
}

TEST(ShardStatusFile, IsCreatedOrTouched) {
  TempFolder dir;
  const fs::path status = dir.path / "status";
  MapEnv env = shard_env("2", "0");
  env.set(std::string(kShardStatusFileVar), status.string());
  EXPECT_EQ(run_with(kSeven, {}, env).status, 0);
  EXPECT_TRUE(fs::exists(status));

  // An old file gets a new modification time.
  const auto old_time = fs::last_write_time(status) - std::chrono::hours(24);
  fs::last_write_time(status, old_time);
  EXPECT_EQ(run_with(kSeven, {}, env).status, 0);
  EXPECT_GT(fs::last_write_time(status), old_time);
}

// Every file a test engine names is reported like --logfile when it cannot
// be created: the output-error message, and nothing on standard output.
TEST(HarnessFiles, AFileThatCannotBeCreatedIsAnOutputErrorBeforeAnyReport) {
  TempFolder dir;
  // The parent folders do not exist either. They are not created on the way to the error, which is
  // why the temporary folder has to be empty afterwards.
  const std::string missing = (dir.path / "no" / "such" / "file").string();
  // One variable is set at a time, so each kind of file has to raise the error by itself.
  for (const std::string_view var :
       {kShardStatusFileVar, kXmlOutputFileVar, kPrematureExitFileVar}) {
    SCOPED_TRACE(var);
    MapEnv env;
    env.set(std::string(var), missing);
    const RunEnd end = run_with(kSeven, {}, env);
    EXPECT_EQ(end.status, 101);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err,
              "error: io error when listing tests: No such file or directory (os error 2, kind "
              "NotFound)\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
  }
}

// What the first check saw of the report folder while the run went on.
std::vector<std::string> g_seen_names;
std::string g_seen_report;
fs::path g_report_path;

// Runs as a check body, so what it stores is the state in the middle of a run. g_report_path has
// to be set before the run starts. The earlier names are cleared first because the vector outlives
// a single run.
void looks_at_the_report_folder() {
  g_seen_names.clear();
  for (const auto& item : fs::directory_iterator(g_report_path.parent_path())) {
    g_seen_names.push_back(item.path().filename().string());
  }
  std::sort(g_seen_names.begin(), g_seen_names.end());
  g_seen_report = read_file(g_report_path);
}

TEST(ReportFile, ReadersSeeTheOldFileUntilTheWholeDocumentIsRenamedIntoPlace) {
  TempFolder dir;
  g_report_path = dir.path / "test.xml";
  { std::ofstream(g_report_path) << "old"; }
  // The first check looks while the second is still to come, so at that moment the report cannot
  // be complete yet.
  const CheckEntry table[] = {entry("t::a", looks_at_the_report_folder), entry("t::b")};
  MapEnv env;
  env.set(std::string(kXmlOutputFileVar), g_report_path.string());
  const RunEnd end = run_with(table, {"--test-threads", "1"}, env);
  EXPECT_EQ(end.status, 0) << end.err;

  // No temporary file while checks run: one exists only while a document
  // is written.
  EXPECT_EQ(g_seen_report, "old");
  EXPECT_EQ(g_seen_names, std::vector<std::string>{"test.xml"});

  EXPECT_EQ(dir.names(), std::vector<std::string>{"test.xml"});
  // The times are 0 because neither body moves the fake clock.
  EXPECT_EQ(read_file(g_report_path),
            R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="prog" )"
            R"(package="prog" id="0" errors="0" failures="0" tests="2" skipped="0" time="0" >)"
            R"(<testcase classname="t" name="a" time="0"/><testcase classname="t" name="b" )"
            R"(time="0"/><system-out/><system-err/></testsuite></testsuites>)"
            "\n");
}

TEST(ReportFile, ADirectoryInItsPlaceIsAnOutputErrorBeforeAnyReport) {
  TempFolder dir;
  const fs::path report = dir.path / "test.xml";
  // A file cannot be renamed over a directory, so without an early look at the target the error
  // would only come once the checks had run. The directory itself is left in place and nothing is
  // put inside it.
  fs::create_directory(report);
  MapEnv env;
  env.set(std::string(kXmlOutputFileVar), report.string());
  const RunEnd end = run_with(kSeven, {"--test-threads", "1", "c0"}, env);
  EXPECT_EQ(end.status, 101);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err,
            "error: io error when listing tests: Is a directory (os error 21, kind "
            "IsADirectory)\n");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"test.xml"}));
  EXPECT_TRUE(fs::is_empty(report));
}

void takes_a_quarter_second() {
  g_clock->advance(std::chrono::milliseconds(250));
}
// The bytes c3 a9 are valid UTF-8 for U+00E9, while ff can never occur in UTF-8. The report
// therefore has to show the first as a character reference and to put the replacement character
// U+FFFD in place of the second.
void fails_with_text() {
  std::printf("first line\nsecond line \xc3\xa9 and \xff\n");
  fail_check("boom");
}

// Works on its own copy of the entry, so the argument is not changed. The message is only a view:
// its text has to outlive the table, which string literals do.
CheckEntry with(CheckEntry e, bool ignore, std::optional<std::string_view> message = {},
                ShouldPanic panic = {}) {
  e.desc.ignore = ignore;
  e.desc.ignore_message = message;
  e.desc.should_panic = panic;
  return e;
}

// The rows cover a pass that takes time, a failure with output, a missing panic, an ignored check
// with and without a message, and a name outside ASCII. In that last name the escape ends by
// itself after bc, because n is not a hexadecimal digit.
const CheckEntry kDashboardTable[] = {
    entry("t::a_takes_time", takes_a_quarter_second),
    entry("t::b_fails", fails_with_text),
    with(entry("t::c_does_not_panic"), false, std::nullopt, ShouldPanic::yes()),
    with(entry("t::d_ignored"), true, "needs <hardware>"),
    with(entry("t::e_ignored"), true),
    entry("t::\xc3\xbcnicode"),
};

// A report's whole text with the thread ids and positions of panic notices
// masked, and without the backtrace note that only the process's first
// notice carries.
std::string masked(const std::string& text) {
  const std::string first = std::regex_replace(
      text,
      std::regex("<!\\[CDATA\\[note: run with `QUOR_BACKTRACE=1` environment variable to "
                 "display a backtrace\\]\\]>&#xA;"),
      "");
  const std::string tids = std::regex_replace(first, std::regex("\\(\\d+\\)"), "(TID)");
  return std::regex_replace(tids, std::regex("harness_test\\.cpp:\\d+:\\d+:"),
                            "harness_test.cpp:L:C:");
}

TEST(ReportFile, CarriesWhatDashboardsShow) {
  engine::install_capture();  // an in-process run sets up no process-wide hooks of its own
  TempFolder dir;
  const fs::path report = dir.path / "test.xml";
  MapEnv env;
  env.set(std::string(kXmlOutputFileVar), report.string());
  const RunEnd end = run_with(kDashboardTable, {"--test-threads", "1"}, env);
  EXPECT_EQ(end.status, 101);
  // Both t::b_fails and the check that should have panicked count as failures, and the two ignored
  // checks are part of the 6 tests. The suite's time of 0.25 comes from the first check alone.
  // Each line feed and non-ASCII character is written as a reference, which closes one CDATA
  // section and opens another. The two line feeds before the thread notice are the end of the
  // printed text and the blank line that starts a notice.
  EXPECT_EQ(
      masked(read_file(report)),
      R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="prog" package="prog" )"
      R"(id="0" errors="0" failures="2" tests="6" skipped="2" time="0.25" >)"
      R"(<testcase classname="t" name="a_takes_time" time="0.25"/>)"
      R"(<testcase classname="t" name="b_fails" time="0"><failure message="boom" )"
      R"(type="assert"><![CDATA[first line]]>&#xA;<![CDATA[second line ]]>&#xE9;<![CDATA[ and )"
      R"(]]>&#xFFFD;&#xA;&#xA;<![CDATA[thread 't::b_fails' (TID) panicked at )"
      R"(tests/app/harness_test.cpp:L:C:)"
      R"(]]>&#xA;<![CDATA[boom]]>&#xA;<![CDATA[]]></failure></testcase>)"
      R"(<testcase classname="t" name="c_does_not_panic" time="0"><failure message="test did )"
      R"(not panic as expected at src/x:0:0" type="assert"><![CDATA[note: test did not panic )"
      R"(as expected at src/x:0:0]]></failure></testcase>)"
      R"(<testcase classname="t" name="d_ignored" time="0"><skipped><![CDATA[needs )"
      R"(<hardware>]]></skipped></testcase>)"
      R"(<testcase classname="t" name="e_ignored" time="0"><skipped/></testcase>)"
      R"(<testcase classname="t" name="&#xFC;nicode" time="0"/>)"
      R"(<system-out/><system-err/></testsuite></testsuites>)"
      "\n");
}

TEST(ReportFile, IsValidAgainstTheJunitSchema) {
  // A missing tool or schema only skips the test, but an unset ORVEX_SOURCE_DIR fails it, since
  // without it the schema cannot even be looked for.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xmllint is not installed";
  }
  const char* source = std::getenv("ORVEX_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "ORVEX_SOURCE_DIR is not set";
  const fs::path schema = fs::path(source) / ".." / "shared" / "junit.xsd";
  if (!fs::exists(schema)) {
    GTEST_SKIP() << "no schema at " << schema;
  }
  TempFolder dir;
  const fs::path report = dir.path / "test.xml";
  MapEnv env;
  env.set(std::string(kXmlOutputFileVar), report.string());
  (void)run_with(kDashboardTable, {"--test-threads", "1"}, env);
  // The status of the run above is ignored because this table contains failures on purpose; what
  // counts is that xmllint accepts the file. The quotes keep paths with spaces in one piece for
  // the shell.
  const std::string command =
      "xmllint --noout --schema '" + schema.string() + "' '" + report.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ReportFile, LeavesTheStandardOutputDocumentAsItWas) {
  TempFolder dir;
  const std::vector<std::string> args = {"-Z",    "unstable-options", "--format",
                                         "junit", "--test-threads",   "1"};
  MapEnv env{{"QUORC_BOOTSTRAP", "1"}};
  // The same table runs twice, first without and then with the report file. The outputs are masked
  // before they are compared, as the thread ids can differ between runs and the backtrace note can
  // only be in one of them.
  const RunEnd plain = run_with(kDashboardTable, args, env);
  env.set(std::string(kXmlOutputFileVar), (dir.path / "test.xml").string());
  const RunEnd with_file = run_with(kDashboardTable, args, env);
  EXPECT_EQ(with_file.status, plain.status);
  EXPECT_EQ(masked(with_file.out), masked(plain.out));
  EXPECT_TRUE(fs::exists(dir.path / "test.xml"));
}

bool g_marker_seen = false;
fs::path g_marker_path;
// Only records what it finds. The test checks the flag after the run, so a missing marker is
// reported there and does not change the exit status of the run.
void sees_the_marker() {
  g_marker_seen = fs::exists(g_marker_path);
}
void sees_the_marker_then_fails() {
  sees_the_marker();
  fail_check("boom");
}

TEST(PrematureExitFile, ExistsWhileTheRunGoesOnAndNotAfterANormalEnd) {
  struct Case {
    const char* name;
    CheckFn body;
    int status;
  };
  // A run with a failed check still ends normally: it returns 101 and removes the marker just as a
  // passing one does.
  const Case cases[] = {{"pass", sees_the_marker, 0}, {"fail", sees_the_marker_then_fails, 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    g_marker_path = dir.path / "premature";
    // Reset for each case, or the true left by the first one would hide a marker missing in the
    // second.
    g_marker_seen = false;
    const CheckEntry table[] = {entry("t::a", c.body)};
    MapEnv env;
    env.set(std::string(kPrematureExitFileVar), g_marker_path.string());
    EXPECT_EQ(run_with(table, {}, env).status, c.status);
    EXPECT_TRUE(g_marker_seen);
    EXPECT_FALSE(fs::exists(g_marker_path));
  }
}

TEST(NoColor, TurnsOffAutomaticColourOnly) {
  // The pretty report on a terminal described by the system's xterm entry.
  MapEnv base;
  base.set("TERM", "xterm");
  const std::vector<std::string> args = {"--test-threads", "1", "c0"};
  // The extra arguments come after the common ones. The parameter is a copy, so the lists in the
  // cases stay as they are.
  auto with_args = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), args.begin(), args.end());
    return extra;
  };
  const std::string plain = run_with(kSeven, with_args({"--color", "never"}), base, true).out;
  const std::string coloured = run_with(kSeven, args, base, true).out;
  // The two reference runs differ only in colour, as the fake clock gives both the same times. If
  // they are equal, the system has no usable terminal entry, and the cases below could not tell
  // colour from none.
  if (coloured == plain) {
    GTEST_SKIP() << "no xterm entry with colours here";
  }
  struct Case {
    const char* name;
    std::optional<std::string> no_color;
    std::vector<std::string> extra;
    bool want_colour;
  };
  // An empty NO_COLOR counts as not set and keeps the colours. An explicit --color always wins
  // over the variable, so that only the automatic choice is affected.
  const Case cases[] = {
      {"set", "1", {}, false},
      {"empty", "", {}, true},
      {"set_with_always", "1", {"--color", "always"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnv env = base;
    if (c.no_color) {
      env.set(std::string(kNoColorVar), *c.no_color);
    }
    EXPECT_EQ(run_with(kSeven, with_args(c.extra), env, true).out,
              c.want_colour ? coloured : plain);
  }
}

// The tee's ordering rule: listeners hear each event in their order, and an
// error stops the event before the later listeners.
TEST(TeeSink, ForwardsInOrderAndStopsAtTheFirstError) {
  RecordingSink first;
  RecordingSink second;
  // fail_on counts events from zero, so 2 lets the run start and the first check start through.
  first.fail_on = 2;  // its third event
  // The tee gets the addresses of two locals. It is declared after them and so is destroyed before
  // they are.
  const std::unique_ptr<ReportSink> tee = report::make_tee_sink({&first, &second});
  CheckDesc desc;
  desc.name = "t::a";
  EXPECT_FALSE(tee->on_run_start(1, std::nullopt));
  EXPECT_FALSE(tee->on_check_start(desc));
  EXPECT_TRUE(tee->on_check_start(desc));
  // The first listener has also recorded the event it failed on, while the second never heard of
  // it and stays at two.
  EXPECT_EQ(first.events.size(), 3u);
  EXPECT_EQ(second.events, (std::vector<std::string>{"run_start 1 seed=none", "start t::a"}));

  RecordingSink failing_second;
  // Here the failing listener is the last one and fails on its very first event, so the one before
  // it has already heard the end of the run.
  failing_second.fail_on = 0;
  RecordingSink third;
  RunSummary summary;
  summary.failed = 1;
  const std::unique_ptr<ReportSink> finishing = report::make_tee_sink({&third, &failing_second});
  // The end of a run returns a verdict instead of a plain error code, and the error of a listener
  // has to come through in it. success is false as well, for a summary with one failed check.
  const RunVerdict verdict = finishing->on_run_finish(summary);
  EXPECT_TRUE(verdict.error);
  EXPECT_FALSE(verdict.success);
  EXPECT_EQ(third.events.size(), 1u);
}

}  // namespace
}  // namespace runner::app
