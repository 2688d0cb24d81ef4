// The executables as a user meets them: run as child processes with a
// controlled environment; whole standard output, standard error and exit
// status compared, with run durations, thread ids and times masked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

enum class Stdout { Captured, ClosedPipe, DevFull };

struct Child {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `path` with argv `args` (argv[0] included) and exactly `env`; kills it
// after 30 s so that a hang fails the test instead of stalling it.
Child run_child(const std::string& path, const std::vector<std::string>& args,
                const std::vector<std::string>& env, Stdout mode = Stdout::Captured) {
  const test_support::TempDir dir("e2e-child");
  const std::string out_path = dir.file("out");
  const std::string err_path = dir.file("err");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  switch (mode) {
  case Stdout::Captured:
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    break;
  case Stdout::ClosedPipe:
    if (::pipe(pipe_fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return {};
    }
    ::close(pipe_fds[0]);  // nobody reads: writes fail with EPIPE
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    break;
  case Stdout::DevFull:
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);

  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) {
    ::close(pipe_fds[1]);
  }
  if (rc != 0) {
    ADD_FAILURE() << "posix_spawn " << path << " failed: " << rc;
    return {};
  }
  Child child;
  int wstatus = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ADD_FAILURE() << "child did not end within 30 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  child.out = read_file(out_path);
  child.err = read_file(err_path);
  return child;
}

// Durations of runs and checks, thread ids and fixture source positions vary.
std::string masked(std::string text) {
  text =
      std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]{2}s"), "finished in X.XXs");
  text = std::regex_replace(text, std::regex("<[0-9]+\\.[0-9]{3}s>"), "<X.XXXs>");
  text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at ([^:\n]+):[0-9]+:[0-9]+:"),
                            "' (TID) panicked at $1:L:C:");
  text = std::regex_replace(
      text, std::regex("bench: +[0-9,.]+ ns/iter \\(\\+/- [0-9,.]+\\)( = [0-9]+ MB/s)?"),
      "bench: N ns/iter (+/- D) = R MB/s");
  return text;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

const std::string kChecks = CHECKS_PATH;
const std::string kFixture = FIXTURE_PATH;
const std::string kExitFixture = EXIT_FIXTURE_PATH;
const std::vector<std::string> kBaseEnv = {"PATH=/usr/bin:/bin"};
const std::string kNote =
    "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n";

std::vector<std::string> with_env(std::vector<std::string> extra) {
  std::vector<std::string> env = kBaseEnv;
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

const std::string kPrettyListing =
    "tests::applies_tessmorn_fields: test\n"
    "tests::run_relocation_is_image_relative: test\n"
    "tests::section_alignment_uses_absolute_image_address: test\n"
    "\n"
    "3 tests, 0 benchmarks\n";

const std::string kPrettyRunSerial =
    "\nrunning 3 tests\n"
    "test tests::applies_tessmorn_fields ... ok\n"
    "test tests::run_relocation_is_image_relative ... ok\n"
    "test tests::section_alignment_uses_absolute_image_address ... ok\n"
    "\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
    "X.XXs\n\n";

struct CliCase {
  std::string_view name;
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::string> env;   // beyond PATH
  int status;
  std::string out;
  std::string err;
  bool sort_out = false;  // several threads: lines in any order
};

const CliCase kBuiltinCases[] = {
    {"list_pretty", {"--list"}, {}, 0, kPrettyListing, ""},
    {"list_terse",
     {"--list", "--format=terse"},
     {},
     0,
     "tests::applies_tessmorn_fields: test\n"
     "tests::run_relocation_is_image_relative: test\n"
     "tests::section_alignment_uses_absolute_image_address: test\n",
     ""},
    {"list_junit_is_pretty",
     {"-Z", "unstable-options", "--list", "--format", "junit"},
     {"QUORC_BOOTSTRAP=1"},
     0,
     kPrettyListing,
     ""},
    {"list_ignored_is_empty", {"--list", "--ignored"}, {}, 0, "0 tests, 0 benchmarks\n", ""},
    {"run_pretty_serial", {"--test-threads", "1"}, {}, 0, kPrettyRunSerial, ""},
    {"run_pretty_threads_from_env", {}, {"QUOR_TEST_THREADS=1"}, 0, kPrettyRunSerial, ""},
    {"run_pretty_parallel", {"--test-threads=4"}, {}, 0, kPrettyRunSerial, "", true},
    {"run_terse_serial",
     {"-q", "--test-threads", "1"},
     {},
     0,
     "\nrunning 3 tests\n...\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 "
     "filtered out; finished in X.XXs\n\n",
     ""},
    {"run_terse_parallel",
     {"--format", "terse", "--test-threads", "3"},
     {},
     0,
     "\nrunning 3 tests\n...\ntest result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; 0 "
     "filtered out; finished in X.XXs\n\n",
     ""},
    {"filter",
     {"relocation", "--test-threads", "2"},
     {},
     0,
     "\nrunning 1 test\ntest tests::run_relocation_is_image_relative ... ok\n\ntest result: ok. "
     "1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in X.XXs\n\n",
     ""},
    {"two_filters_union",
     {"image", "section", "--test-threads", "1"},
     {},
     0,
     "\nrunning 2 tests\ntest tests::run_relocation_is_image_relative ... ok\ntest "
     "tests::section_alignment_uses_absolute_image_address ... ok\n\ntest result: ok. 2 passed; 0 "
     "failed; 0 ignored; 0 measured; 1 filtered out; finished in X.XXs\n\n",
     ""},
    {"exact_selects_nothing",
     {"--exact", "relocation"},
     {},
     0,
     "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 "
     "filtered out; finished in X.XXs\n\n",
     ""},
    {"exact_whole_name",
     {"--exact", "tests::run_relocation_is_image_relative"},
     {},
     0,
     "\nrunning 1 test\ntest tests::run_relocation_is_image_relative ... ok\n\ntest result: ok. "
     "1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in X.XXs\n\n",
     ""},
    {"skip",
     {"--skip", "image", "--test-threads=1"},
     {},
     0,
     "\nrunning 1 test\ntest tests::applies_tessmorn_fields ... ok\n\ntest result: ok. 1 passed; "
     "0 failed; 0 ignored; 0 measured; 2 filtered out; finished in X.XXs\n\n",
     ""},
    {"ignored_runs_nothing",
     {"--ignored"},
     {},
     0,
     "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 "
     "filtered out; finished in X.XXs\n\n",
     ""},
    {"bench_without_test_ignores_checks",
     {"--bench", "--test-threads", "1"},
     {},
     0,
     "\nrunning 3 tests\ntest tests::applies_tessmorn_fields ... ignored\ntest "
     "tests::run_relocation_is_image_relative ... ignored\ntest "
     "tests::section_alignment_uses_absolute_image_address ... ignored\n\ntest result: ok. 0 "
     "passed; 0 failed; 3 ignored; 0 measured; 0 filtered out; finished in X.XXs\n\n",
     ""},
    {"bench_with_test_runs_checks",
     {"--bench", "--test", "--test-threads", "1"},
     {},
     0,
     kPrettyRunSerial,
     ""},
    {"shuffle_seed_shown",
     {"-Zunstable-options", "--shuffle-seed", "7", "-q"},
     {"QUORC_BOOTSTRAP=1"},
     0,
     "\nrunning 3 tests (shuffle seed: 7)\n...\ntest result: ok. 3 passed; 0 failed; 0 ignored; "
     "0 measured; 0 filtered out; finished in X.XXs\n\n",
     ""},
    {"json_run",
     {"-Zunstable-options", "--format=json", "--test-threads=1", "relocation"},
     {"QUORC_BOOTSTRAP=1"},
     0,
     "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
     "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
     "\"tests::run_relocation_is_image_relative\" }\n"
     "{ \"type\": \"test\", \"name\": \"tests::run_relocation_is_image_relative\", \"event\": "
     "\"ok\" }\n"
     "{ \"type\": \"suite\", \"event\": \"ok\", \"passed\": 1, \"failed\": 0, \"ignored\": 0, "
     "\"measured\": 0, \"filtered_out\": 2, \"exec_time\": EXEC }\n",
     ""},
    {"usage_error", {"--bogus"}, {}, 101, "", "error: Unrecognized option: 'bogus'\n"},
    {"usage_error_after_logfile",
     {"--logfile", "/nonexistent/x", "--test-threads", "0"},
     {},
     101,
     "",
     "error: argument for --test-threads must not be 0\n"},
    {"log_file_in_missing_directory",
     {"--logfile", "/nonexistent/dir/log"},
     {},
     101,
     "",
     "warning: `--logfile` is deprecatederror: io error when listing tests: No such file or "
     "directory (os error 2, kind NotFound)\n"},
    {"thread_count_zero_is_fatal",
     {},
     {"QUOR_TEST_THREADS=0"},
     101,
     "",
     "\nthread 'main' (TID) panicked at runner/options/FILE:L:C:\nQUOR_TEST_THREADS is `0`, "
     "should be a positive integer.\n" +
         kNote},
    {"thread_count_not_read_when_given",
     {"--test-threads", "1"},
     {"QUOR_TEST_THREADS=0"},
     0,
     kPrettyRunSerial,
     ""},
    {"thread_count_not_read_by_list",
     {"--list"},
     {"QUOR_TEST_THREADS=zero"},
     0,
     kPrettyListing,
     ""},
    {"shuffle_seed_env_fatal",
     {"-Zunstable-options", "--list"},
     {"QUORC_BOOTSTRAP=1", "QUOR_TEST_SHUFFLE_SEED=abc"},
     101,
     "",
     "\nthread 'main' (TID) panicked at runner/options/FILE:L:C:\nQUOR_TEST_SHUFFLE_SEED is "
     "`abc`, should be a number.\n" +
         kNote},
};

std::string normalise(const std::string& text) {
  std::string t = masked(text);
  t = std::regex_replace(t, std::regex("panicked at runner/options/[a-z_]+\\.cpp:"),
                         "panicked at runner/options/FILE:");
  t = std::regex_replace(t, std::regex("\"exec_time\": [0-9.]+ \\}"), "\"exec_time\": EXEC }");
  return t;
}

TEST(EndToEnd, BuiltinTable) {
  for (const CliCase& c : kBuiltinCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"checks"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Child child = run_child(kChecks, args, with_env(c.env));
    EXPECT_EQ(child.status, c.status);
    if (c.sort_out) {
      EXPECT_EQ(sorted_lines(normalise(child.out)), sorted_lines(c.out));
    } else {
      EXPECT_EQ(normalise(child.out), c.out);
    }
    EXPECT_EQ(normalise(child.err), c.err);
  }
}

TEST(EndToEnd, HelpUsesTheProgramNameAsGiven) {
  const Child child = run_child(kChecks, {"./checks", "--help"}, kBaseEnv);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "");
  EXPECT_EQ(child.out.substr(0, child.out.find('\n') + 1),
            "Usage: ./checks [OPTIONS] [FILTERS...]\n");
  // -h and --h give the same text.
  EXPECT_EQ(run_child(kChecks, {"./checks", "-h"}, kBaseEnv).out, child.out);
  EXPECT_EQ(run_child(kChecks, {"./checks", "--h"}, kBaseEnv).out, child.out);
}

std::string tput(const std::string& args) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("tput " + args).c_str(), "r"), ::pclose);
  std::string out;
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get()) != nullptr) {
    out += buf;
  }
  return out;
}

TEST(EndToEnd, ColourComesFromTheTerminalNamedByTerm) {
  const std::string green = tput("-Txterm setaf 2");
  const std::string reset = tput("-Txterm sgr0");
  if (green.empty() || reset.empty()) {
    GTEST_SKIP() << "tput or the xterm entry is not available";
  }
  const std::vector<std::string> args = {"checks",         "--color", "always",
                                         "--test-threads", "1",       "relocation"};
  const Child coloured = run_child(kChecks, args, with_env({"TERM=xterm"}));
  EXPECT_EQ(coloured.status, 0);
  EXPECT_EQ(masked(coloured.out),
            "\nrunning 1 test\ntest tests::run_relocation_is_image_relative ... " + green + "ok" +
                reset + "\n\ntest result: " + green + "ok" + reset +
                ". 1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in "
                "X.XXs\n\n");
  // Without TERM there is no entry: the same run is plain.
  const Child plain = run_child(kChecks, args, kBaseEnv);
  EXPECT_EQ(masked(plain.out),
            "\nrunning 1 test\ntest tests::run_relocation_is_image_relative ... ok\n\ntest "
            "result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in "
            "X.XXs\n\n");
}

TEST(EndToEnd, NonUtf8ArgumentIsFatalBeforeParsing) {
  const Child child = run_child(kChecks, {"checks", "--bogus", "filter\xff"}, kBaseEnv);
  EXPECT_EQ(child.status, 101);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(masked(child.err),
            "\nthread 'main' (TID) panicked at runner/app/run_main.cpp:L:C:\nargument 2 is not "
            "valid UTF-8 text\n" +
                kNote);
}

TEST(EndToEnd, LogFileHoldsOneLinePerResult) {
  const test_support::TempDir dir("e2e-log");
  const std::string path = dir.file("log.txt");
  struct LogCase {
    std::vector<std::string> args;
    std::string want;
  };
  const LogCase cases[] = {
      {{"--test-threads", "1"},
       "ok tests::applies_tessmorn_fields\nok tests::run_relocation_is_image_relative\nok "
       "tests::section_alignment_uses_absolute_image_address\n"},
      {{"--test-threads", "1", "-Zunstable-options", "--report-time", "relocation"},
       "ok tests::run_relocation_is_image_relative <X.XXXs>\n"},
      {{"--list", "image"},
       "test tests::run_relocation_is_image_relative\ntest "
       "tests::section_alignment_uses_absolute_image_address\n"},
  };
  for (const LogCase& c : cases) {
    std::vector<std::string> args = {"checks", "--logfile", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Child child = run_child(kChecks, args, with_env({"QUORC_BOOTSTRAP=1"}));
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "warning: `--logfile` is deprecated");
    EXPECT_EQ(masked(read_file(path)), c.want);
  }
}

TEST(EndToEnd, UnwritableStandardOutputIsAnOutputError) {
  struct SinkCase {
    Stdout mode;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string pipe_error =
      "error: io error when listing tests: Broken pipe (os error 32, kind BrokenPipe)\n";
  const std::string full_error =
      "error: io error when listing tests: No space left on device (os error 28, kind "
      "StorageFull)\n";
  const SinkCase cases[] = {
      {Stdout::ClosedPipe, {"--list"}, pipe_error},
      {Stdout::ClosedPipe, {}, pipe_error},
      {Stdout::DevFull, {"--list"}, full_error},
      {Stdout::DevFull, {"-q"}, full_error},
  };
  for (const SinkCase& c : cases) {
    std::vector<std::string> args = {"checks"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Child child = run_child(kChecks, args, kBaseEnv, c.mode);
    EXPECT_EQ(child.status, 101);
    EXPECT_EQ(child.err, c.err);
  }
}

// The fixture's table, every check but the one that never ends, one thread.
const std::string kFixtureSerial =
    "\nrunning 7 tests\n"
    "test fixture::fails_with_output ... FAILED\n"
    "test fixture::ignored_with_reason ... ignored, needs hardware\n"
    "test fixture::measures_sum ... ok\n"
    "test fixture::panics_as_expected - should panic ... ok\n"
    "test fixture::passes ... ok\n"
    "test fixture::should_panic_but_passes - should panic ... FAILED\n"
    "test fixture::slow_80ms ... ok\n"
    "\nfailures:\n\n"
    "---- fixture::fails_with_output stdout ----\n"
    "to stdout\nto stderr\n\nthread 'fixture::fails_with_output' (TID) panicked at "
    "tests/process/e2e/engine_fixture.cpp:L:C:\nexpected failure\n" +
    kNote +
    "\n"
    "---- fixture::should_panic_but_passes stdout ----\n"
    "note: test did not panic as expected at tests/process/e2e/engine_fixture.cpp:40:6\n"
    "\nfailures:\n"
    "    fixture::fails_with_output\n"
    "    fixture::should_panic_but_passes\n"
    "\ntest result: FAILED. 4 passed; 2 failed; 1 ignored; 0 measured; 1 filtered out; "
    "finished in X.XXs\n\n";

TEST(EndToEnd, FixtureRunShowsEveryOutcome) {
  const Child child =
      run_child(kFixture, {"fixture", "--test-threads=1", "--skip", "blocks_forever"}, kBaseEnv);
  EXPECT_EQ(child.status, 101);
  EXPECT_EQ(masked(child.out), kFixtureSerial);
  EXPECT_EQ(child.err, "");
}

TEST(EndToEnd, FailFastEndsCleanlyWhileAChecksStillRuns) {
  // blocks_forever never ends; --fail-fast must still end the process
  // with the summary, without waiting for it or crashing on it.
  const Child child = run_child(kFixture,
                                {"fixture", "--test-threads", "2", "-Zunstable-options",
                                 "--fail-fast", "blocks_forever", "fails_with_output"},
                                with_env({"QUORC_BOOTSTRAP=1"}));
  EXPECT_EQ(child.status, 101);
  EXPECT_EQ(masked(child.out),
            "\nrunning 2 tests\n"
            "test fixture::fails_with_output ... FAILED\n"
            "\nfailures:\n\n"
            "---- fixture::fails_with_output stdout ----\n"
            "to stdout\nto stderr\n\nthread 'fixture::fails_with_output' (TID) panicked at "
            "tests/process/e2e/engine_fixture.cpp:L:C:\nexpected failure\n" +
                kNote +
                "\n\nfailures:\n    fixture::fails_with_output\n"
                "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 6 filtered "
                "out; finished in X.XXs\n\n");
  EXPECT_EQ(child.err, "");
}

TEST(EndToEnd, EnsureTimeFailsASlowCheck) {
  const Child child =
      run_child(kFixture, {"fixture", "-Zunstable-options", "--ensure-time", "slow_80ms"},
                with_env({"QUORC_BOOTSTRAP=1", "QUOR_TEST_TIME_UNIT=10,50"}));
  EXPECT_EQ(child.status, 101);
  EXPECT_EQ(masked(child.out),
            "\nrunning 1 test\n"
            "test fixture::slow_80ms ... FAILED (time limit exceeded) <X.XXXs>\n"
            "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n"
            "    fixture::slow_80ms\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 7 filtered out; "
            "finished in X.XXs\n\n");
}

TEST(EndToEnd, BenchModeMeasuresTheBenchmark) {
  const Child child = run_child(
      kFixture,
      {"fixture", "--bench", "--test-threads", "1", "measures", "ignored", "fixture::passes"},
      kBaseEnv);
  EXPECT_EQ(child.status, 0);
  // The benchmark's name is padded to the widest benchmark name: itself.
  EXPECT_EQ(masked(child.out),
            "\nrunning 3 tests\n"
            "test fixture::ignored_with_reason ... ignored, needs hardware\n"
            "test fixture::passes ... ignored\n"
            "test fixture::measures_sum ... bench: N ns/iter (+/- D) = R MB/s\n"
            "\ntest result: ok. 0 passed; 0 failed; 2 ignored; 1 measured; 5 filtered out; "
            "finished in X.XXs\n\n");
  EXPECT_EQ(child.err, "");
}

TEST(EndToEnd, NoCaptureSendsOutputStraightThrough) {
  const Child child = run_child(
      kFixture, {"fixture", "--no-capture", "--test-threads", "1", "fails_with_output"}, kBaseEnv);
  EXPECT_EQ(child.status, 101);
  EXPECT_EQ(masked(child.out),
            "\nrunning 1 test\n"
            "test fixture::fails_with_output ... to stdout\nFAILED\n"
            "\nfailures:\n\nfailures:\n    fixture::fails_with_output\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 7 filtered out; "
            "finished in X.XXs\n\n");
  EXPECT_EQ(masked(child.err),
            "to stderr\n\nthread 'fixture::fails_with_output' (TID) panicked at "
            "tests/process/e2e/engine_fixture.cpp:L:C:\nexpected failure\n" +
                kNote);
}

// A check that ends the process leaves the premature-exit marker behind, so
// the engine sees a premature exit where the status alone says 0.
TEST(EndToEnd, PrematureExitMarkerOutlivesAProcessEndedByACheck) {
  struct Case {
    const char* filter;
    bool marker_left;
  };
  for (const Case& c : {Case{"calls_exit", true}, Case{"passes", false}}) {
    SCOPED_TRACE(c.filter);
    const test_support::TempDir dir("e2e-premature");
    const std::string marker = dir.file("marker");
    const Child child = run_child(kExitFixture, {"exit_fixture", c.filter},
                                  with_env({"TEST_PREMATURE_EXIT_FILE=" + marker}));
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(::access(marker.c_str(), F_OK) == 0, c.marker_left);
  }
}

// The built-in table as a test engine runs one shard of it: the second of
// three shards holds the second check alone.
TEST(EndToEnd, ShardOfTheBuiltinTableWithItsFiles) {
  const test_support::TempDir dir("e2e-shard");
  const std::string status = dir.file("status");
  const std::string xml = dir.file("report.xml");
  const Child child =
      run_child(kChecks, {"/some/dir/checks", "--test-threads", "1"},
                with_env({"TEST_TOTAL_SHARDS=3", "TEST_SHARD_INDEX=1",
                          "TEST_SHARD_STATUS_FILE=" + status, "XML_OUTPUT_FILE=" + xml}));
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(masked(child.out),
            "\nrunning 1 test\ntest tests::run_relocation_is_image_relative ... ok\n\ntest "
            "result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; finished in "
            "X.XXs\n\n");
  EXPECT_EQ(::access(status.c_str(), F_OK), 0);
  EXPECT_TRUE(std::regex_match(
      read_file(xml),
      std::regex(R"(<\?xml version="1.0" encoding="UTF-8"\?><testsuites><testsuite name="checks" )"
                 R"(package="checks" id="0" errors="0" failures="0" tests="1" skipped="0" )"
                 R"(time="[0-9.]+" ><testcase classname="tests" )"
                 R"(name="run_relocation_is_image_relative" time="[0-9.]+"/><system-out/>)"
                 R"(<system-err/></testsuite></testsuites>\n)")))
      << read_file(xml);
}

}  // namespace
