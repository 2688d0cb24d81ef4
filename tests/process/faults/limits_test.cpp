// Runs under resource limits set as `ulimit` would: no threads to be had
// (a process limit, an address-space limit) and a small main-thread stack.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"

namespace faults {
namespace {

const std::string kChecks = CHECKS_PATH;
const std::string kFixtureSource = "tests/process/faults/faults_fixture.cpp";
constexpr uid_t kNobody = 65534;

// A sanitizer's runtime reserves terabytes of address space and needs far
// more main-thread stack than the runner does.
bool under_sanitizer() {
  return under_address_sanitizer() || under_thread_sanitizer();
}

const std::vector<std::string> kBuiltIn = {"tests::applies_tessmorn_fields",
                                           "tests::run_relocation_is_image_relative",
                                           "tests::section_alignment_uses_absolute_image_address"};

// The `checks` program's report of its three passing checks, in name order.
std::string built_in_report() {
  RunText run;
  run.total = kBuiltIn.size();
  for (const std::string& name : kBuiltIn) {
    run.results.push_back({name, "ok", ""});
  }
  return pretty_report(run);
}

ChildEnd run_limited(const std::string& path, std::vector<std::string> args,
                     std::vector<std::pair<int, rlim_t>> limits, std::vector<std::string> env = {},
                     StdoutKind kind = StdoutKind::Pipe) {
  ChildLaunch launch;
  launch.path = path;
  launch.args = std::move(args);
  // LeakSanitizer's check at the end of the run needs a thread of its own,
  // which a process limit refuses: it is left out there.
  const bool processes_limited = std::any_of(
      limits.begin(), limits.end(), [](const auto& limit) { return limit.first == RLIMIT_NPROC; });
  if (processes_limited && under_address_sanitizer()) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  }
  launch.env = base_env(std::move(env));
  launch.limits = std::move(limits);
  launch.stdout_kind = kind;
  // Root is not held to a process limit; "nobody" is.
  if (::geteuid() == 0) {
    launch.run_as = kNobody;
  }
  return run_child(launch);
}

// A process limit of 1 refuses every thread the runner asks for (its user
// already has this process), however many other processes that user has:
// each check then runs on the runner's thread, and the run ends as usual.
TEST(FaultsThreadLimits, NoThreadsUnderAProcessLimitRunsChecksOnTheRunnersThread) {
  const std::vector<std::pair<int, rlim_t>> limits = {{RLIMIT_NPROC, 1}};
  for (const std::string threads : {"1", "2", "4"}) {
    SCOPED_TRACE("threads " + threads);
    const ChildEnd checks = run_limited(kChecks, {"checks", "--test-threads", threads}, limits);
    ASSERT_NE(checks.exit_status, 125) << "could not drop root privileges";
    EXPECT_FALSE(checks.timed_out);
    EXPECT_EQ(checks.signal, std::nullopt);
    EXPECT_EQ(checks.exit_status, 0);
    EXPECT_EQ(masked(checks.out), built_in_report());
    EXPECT_EQ(checks.err, "");

    const ChildEnd fixture =
        run_limited(FAULTS_FIXTURE_PATH,
                    {"faults_fixture", "--test-threads", threads, "--show-output", "spawn::"},
                    limits, {"QUORC_BOOTSTRAP=1"});
    EXPECT_FALSE(fixture.timed_out);
    EXPECT_EQ(fixture.exit_status, 101);
    RunText run;
    run.total = 2;
    run.filtered_out = kTableSize - 2;
    run.show_output = true;
    const std::string on_main = "on the main thread: yes\nshown as: main\n";
    run.results = {
        {"spawn::fails", "FAILED",
         on_main + "\nthread 'main' (TID) panicked at " + kFixtureSource +
             ":L:C:\nfailed where it ran\n" + kNote},
        {"spawn::reports_thread", "ok", on_main},
    };
    EXPECT_EQ(masked(fixture.out), pretty_report(run));
    EXPECT_EQ(fixture.err, "");
  }
}

// Limits that leave a few threads or none, depending on what else the user
// or the process holds: a process limit of 5, 30 MB of address space.
// Whichever checks get no thread run on the runner's, and the run passes.
TEST(FaultsThreadLimits, ATightLimitStillPasses) {
  struct Case {
    std::string name;
    int resource;
    rlim_t value;
  };
  const Case cases[] = {
      {"ulimit -u 5", RLIMIT_NPROC, 5},
      {"ulimit -v 30000", RLIMIT_AS, rlim_t{30000} * 1024},
  };
  for (const Case& c : cases) {
    if (c.resource == RLIMIT_AS && under_sanitizer()) {
      std::cout << "[ skipped  ] " << c.name
                << ": a sanitizer's runtime reserves far more address space than the limit\n";
      continue;
    }
    for (const std::string threads : {"1", "2", "8"}) {
      SCOPED_TRACE(c.name + ", threads " + threads);
      const ChildEnd child =
          run_limited(kChecks, {"checks", "--test-threads", threads}, {{c.resource, c.value}});
      ASSERT_NE(child.exit_status, 125) << "could not drop root privileges";
      EXPECT_FALSE(child.timed_out);
      EXPECT_EQ(child.signal, std::nullopt);
      EXPECT_EQ(child.exit_status, 0);
      // With threads the results come in the order they finish.
      EXPECT_EQ(sorted_lines(masked(child.out)), sorted_lines(built_in_report()));
      EXPECT_EQ(child.err, "");
    }
  }
}

// Below 32 KiB of main-thread stack the run refuses to start, saying why;
// at 32 KiB it runs as without the limit, also on a terminal (which reads
// the terminal's description). The stack's top holds the environment and a
// random gap of up to 8 KiB, so each limit is tried several times.
TEST(FaultsStackLimit, SmallMainStackIsAClearErrorAndEnoughOfItRuns) {
  if (under_sanitizer()) {
    GTEST_SKIP() << "a sanitizer's runtime needs more main-thread stack than these limits";
  }
  const std::vector<std::string> args = {"checks", "--test-threads", "2"};
  for (const rlim_t kib : {rlim_t{16}, rlim_t{31}}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    for (int run = 0; run < 5; ++run) {
      ChildLaunch launch;
      launch.path = kChecks;
      launch.args = args;
      launch.env = base_env();
      launch.limits = {{RLIMIT_STACK, kib * 1024}};
      const ChildEnd child = run_child(launch);
      EXPECT_EQ(child.signal, std::nullopt);
      EXPECT_EQ(child.exit_status, 101);
      EXPECT_EQ(child.out, "");
      EXPECT_EQ(masked(child.err),
                "\nthread 'main' (TID) panicked at runner/app/run_main.cpp:L:C:\n"
                "the stack limit (ulimit -s) is " +
                    std::to_string(kib) +
                    " KiB, below the 32 KiB the runner needs on the main thread\n" + kNote);
    }
  }
  for (const StdoutKind kind : {StdoutKind::Pipe, StdoutKind::Terminal}) {
    const bool terminal = kind == StdoutKind::Terminal;
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    ChildLaunch unlimited;
    unlimited.path = kChecks;
    unlimited.args = args;
    unlimited.env = base_env({"TERM=xterm-256color"});
    unlimited.stdout_kind = kind;
    const ChildEnd reference = run_child(unlimited);
    ASSERT_EQ(reference.exit_status, 0);
    for (int run = 0; run < 20; ++run) {
      ChildLaunch launch = unlimited;
      launch.limits = {{RLIMIT_STACK, 32 * 1024}};
      const ChildEnd child = run_child(launch);
      EXPECT_EQ(child.signal, std::nullopt);
      EXPECT_EQ(child.exit_status, 0);
      EXPECT_EQ(sorted_lines(masked(child.out)), sorted_lines(masked(reference.out)));
      EXPECT_EQ(child.err, "");
    }
  }
}

}  // namespace
}  // namespace faults
