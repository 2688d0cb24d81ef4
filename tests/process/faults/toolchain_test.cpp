// The end of a run as the toolchain sees it, watched from outside: exit
// handlers and coverage data when no thread of a check is left, a prompt end
// when one is; the statuses LeakSanitizer and ThreadSanitizer give (in the
// asan and tsan presets' builds, skipped elsewhere); and a main that returns
// after run_main without a leak in the runner.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/report_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using faults::ChildEnd;
using faults::ChildLaunch;
using faults::Finished;
using faults::RunText;

constexpr std::size_t kTableSize = 9;
const std::string kSource = "tests/process/faults/toolchain_fixture.cpp";
const std::string kHandlerRan = "exit handler ran\n";
constexpr auto kPrompt = std::chrono::seconds(10);

ChildEnd run_fixture(const std::string& path, const std::vector<std::string>& args,
                     std::vector<std::string> env = {}) {
  ChildLaunch launch;
  launch.path = path;
  launch.args = {"toolchain_fixture"};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  env.push_back("QUORC_BOOTSTRAP=1");
  launch.env = faults::base_env(std::move(env));
  launch.limit = std::chrono::seconds(30);
  return faults::run_child(launch);
}

std::string failed_output(const std::string& check, const std::string& message) {
  return "\nthread '" + check + "' (TID) panicked at " + kSource + ":L:C:\n" + message + "\n" +
         faults::kNote;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// How a run of the fixture ends, and what it leaves.
struct EndCase {
  std::string name;
  std::vector<std::string> args;
  bool main_returns = false;
  int status = 0;
  RunText report;
  bool handler_runs = true;  // false: a thread of a check is still alive
};

RunText run_text(std::size_t total, std::vector<Finished> results) {
  RunText run;
  run.total = total;
  run.filtered_out = kTableSize - total;
  run.results = std::move(results);
  return run;
}

std::vector<EndCase> end_cases() {
  const Finished fails{"ends::fails", "FAILED", failed_output("ends::fails", "failing on purpose")};
  return {
      {"passes", {"--exact", "ends::passes"}, false, 0, run_text(1, {{"ends::passes", "ok", ""}})},
      {"fails", {"--exact", "ends::fails"}, false, 101, run_text(1, {fails})},
      {"main returns",
       {"--exact", "ends::passes"},
       true,
       0,
       run_text(1, {{"ends::passes", "ok", ""}})},
      // A thread the check started is still blocked: no exit handlers.
      {"thread left running",
       {"--exact", "ends::leaves_a_thread_blocked"},
       false,
       0,
       run_text(1, {{"ends::leaves_a_thread_blocked", "ok", ""}}),
       false},
      // fail-fast abandons the blocked check: the end is as prompt as ever.
      {"fail-fast abandons a check",
       {"-Zunstable-options", "--fail-fast", "--test-threads", "2", "--exact",
        "ends::blocks_forever", "ends::fails"},
       false,
       101,
       run_text(2, {fails}),
       false},
  };
}

void expect_end(const EndCase& c, const ChildEnd& child) {
  EXPECT_FALSE(child.timed_out);
  EXPECT_LT(child.elapsed, kPrompt);
  EXPECT_EQ(child.signal, std::nullopt);
  EXPECT_EQ(child.exit_status, c.status) << child.err;
  EXPECT_EQ(faults::masked(child.out), faults::pretty_report(c.report));
  EXPECT_EQ(child.err, c.handler_runs ? kHandlerRan : "");
}

// With no thread of a check left the process ends through exit(): the
// program's exit handlers run after the whole report; with one alive it ends
// at once, the report and the status as they always were.
TEST(ToolchainEnd, ExitHandlersRunOnlyWhenNoThreadOfACheckIsLeft) {
  for (const EndCase& c : end_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env;
    if (c.main_returns) {
      env.emplace_back("TOOLCHAIN_MAIN=returns");
    }
    expect_end(c, run_fixture(TOOLCHAIN_FIXTURE_PATH, c.args, env));
  }
}

// A --coverage build writes its data however the run ends, also when a
// thread of a check is still running.
TEST(ToolchainEnd, CoverageDataIsWrittenHoweverTheRunEnds) {
  for (const EndCase& c : end_cases()) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir prefix("toolchain-gcov");
    std::vector<std::string> env = {"GCOV_PREFIX=" + prefix.str()};
    if (c.main_returns) {
      env.emplace_back("TOOLCHAIN_MAIN=returns");
    }
    expect_end(c, run_fixture(TOOLCHAIN_COVERAGE_FIXTURE_PATH, c.args, env));
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.path())) {
      if (entry.path().extension() == ".gcda") {
        written.push_back(entry.path().filename().string());
      }
    }
    EXPECT_EQ(written, std::vector<std::string>{"toolchain_fixture.cpp.gcda"});
  }
}

// LeakSanitizer's check at exit sets the status (AddressSanitizer's exit code,
// 1) after the whole report; with a check left running it still looks, at
// once. The runner itself leaks nothing, also when main returns.
TEST(ToolchainSanitizers, LeakSanitizerSetsTheStatus) {
  if (!faults::under_address_sanitizer()) {
    GTEST_SKIP() << "built without AddressSanitizer (the asan preset runs this)";
  }
  const std::string leak_report = "ERROR: LeakSanitizer: detected memory leaks";
  const std::string leak_size = "400 byte(s) leaked in 1 allocation(s)";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool main_returns;
    int status;
    bool leaks;
  };
  const Case cases[] = {
      {"a leak", {"--exact", "leaks::four_hundred_bytes"}, false, 1, true},
      {"a block still pointed at", {"--exact", "leaks::keeps_its_block"}, false, 0, false},
      {"fail-fast abandons a check",
       {"-Zunstable-options", "--fail-fast", "--test-threads", "2", "--exact",
        "ends::blocks_forever", "leaks::then_fails"},
       false,
       1,
       true},
      {"main returns after threads printed",
       {"--exact", "ends::passes", "clean::threads_without_a_race"},
       true,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=1"};
    if (c.main_returns) {
      env.emplace_back("TOOLCHAIN_MAIN=returns");
    }
    const ChildEnd child = run_fixture(TOOLCHAIN_FIXTURE_PATH, c.args, env);
    EXPECT_FALSE(child.timed_out);
    EXPECT_LT(child.elapsed, kPrompt);
    EXPECT_EQ(child.exit_status, c.status) << child.err;
    // The whole report comes first.
    EXPECT_NE(child.out.find("\ntest result: "), std::string::npos) << child.out;
    if (c.leaks) {
      EXPECT_EQ(count_of(child.err, leak_report), 1U) << child.err;
      EXPECT_EQ(count_of(child.err, leak_size), 1U) << child.err;
    } else {
      EXPECT_EQ(child.err, kHandlerRan);
    }
  }
}

// Two short threads of one check that race on an int: reported on every
// run, and the status is ThreadSanitizer's 66; with halt_on_error the first
// report ends the process with it.
TEST(ToolchainSanitizers, ThreadSanitizerReportsARaceBetweenTwoShortThreads) {
  if (!faults::under_thread_sanitizer()) {
    GTEST_SKIP() << "built without ThreadSanitizer (the tsan preset runs this)";
  }
  const std::string warning = "WARNING: ThreadSanitizer: data race";
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ChildEnd child =
        run_fixture(TOOLCHAIN_FIXTURE_PATH, {"--exact", "races::in_two_short_threads"},
                    {"TSAN_OPTIONS=halt_on_error=0"});
    EXPECT_EQ(child.exit_status, 66);
    EXPECT_EQ(count_of(child.err, warning), 1U) << child.err;
    EXPECT_EQ(faults::masked(child.out),
              faults::pretty_report(run_text(1, {{"races::in_two_short_threads", "ok", ""}})));
  }
  const ChildEnd halted =
      run_fixture(TOOLCHAIN_FIXTURE_PATH, {"--exact", "races::in_two_short_threads"},
                  {"TSAN_OPTIONS=halt_on_error=1"});
  EXPECT_EQ(halted.exit_status, 66);
  EXPECT_EQ(count_of(halted.err, warning), 1U) << halted.err;
  EXPECT_EQ(halted.out.find("test result:"), std::string::npos) << halted.out;
}

// Threads that lock and print, run beside other checks at several threads:
// nothing of the runner's is reported, and the status stays 0.
TEST(ToolchainSanitizers, ThreadSanitizerReportsNothingForRaceFreeThreads) {
  if (!faults::under_thread_sanitizer()) {
    GTEST_SKIP() << "built without ThreadSanitizer (the tsan preset runs this)";
  }
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const ChildEnd child =
        run_fixture(TOOLCHAIN_FIXTURE_PATH,
                    {"--test-threads", "4", "--exact", "clean::threads_without_a_race",
                     "ends::passes", "leaks::keeps_its_block"},
                    {"TSAN_OPTIONS=halt_on_error=0"});
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.err, kHandlerRan);
  }
}

}  // namespace
