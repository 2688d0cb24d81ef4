// Threads under stress: refused thread creation, fail-fast beside checks that
// never end, threads that outlive their check (one fails after it), the
// notices of threads a check started, and runs of thousands of checks whose
// totals and captured outputs must all add up.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"

namespace faults {
namespace {

const std::string kFixtureSource = "tests/process/faults/faults_fixture.cpp";

void expect_exit(const ChildEnd& child, int status) {
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.signal, std::nullopt);
  EXPECT_EQ(child.exit_status, status);
}

std::string notice(const std::string& thread, const std::string& file, const std::string& text) {
  return "\nthread '" + thread + "' (TID) panicked at " + file + ":L:C:\n" + text + "\n";
}

// The thread ids of the notices in `text` of thread `thread`.
std::vector<std::string> notice_tids(const std::string& text, const std::string& thread) {
  std::vector<std::string> tids;
  const std::string head = "thread '" + thread + "' (";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const std::size_t from = at + head.size();
    const std::size_t end = text.find(") panicked", from);
    if (end != std::string::npos && end > from &&
        text.find_first_not_of("0123456789", from) == end) {
      tids.push_back(text.substr(from, end - from));
    }
  }
  return tids;
}

// --- thread creation refused ------------------------------------------------

std::string where_it_ran(bool on_main, const std::string& check) {
  return on_main ? "on the main thread: yes\nshown as: main\n"
                 : "on the main thread: no\nshown as: " + check + "\n";
}

TEST(FaultsRefusedThreads, RefusedForNowRunsTheCheckOnTheRunnersThread) {
  struct Case {
    std::string name;
    std::string spawn;
    std::string threads;
    bool fails_on_main;
    bool reports_on_main;
  };
  const Case cases[] = {
      {"real threads, one at a time", "", "1", false, false},
      {"every spawn refused, one at a time", "would_block:100", "1", true, true},
      {"every spawn refused, four at once", "would_block:100", "4", true, true},
      {"one check's spawn refused, four at once", "would_block_for:spawn::fails", "4", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildEnd child = run_faults_fixture(
        {"--test-threads", c.threads, "--show-output", "spawn::"}, {"FAULTS_SPAWN=" + c.spawn});
    expect_exit(child, 101);
    const std::string fails_thread = c.fails_on_main ? "main" : "spawn::fails";
    RunText run;
    run.total = 2;
    run.filtered_out = kTableSize - 2;
    run.show_output = true;
    run.results = {
        {"spawn::fails", "FAILED",
         where_it_ran(c.fails_on_main, "spawn::fails") +
             notice(fails_thread, kFixtureSource, "failed where it ran") + kNote},
        {"spawn::reports_thread", "ok", where_it_ran(c.reports_on_main, "spawn::reports_thread")},
    };
    const std::string out = masked(child.out);
    if (c.fails_on_main != c.reports_on_main && out != pretty_report(run)) {
      // The other check was started on a thread of its own before the runner
      // learnt of the refusal, so its result may come first: results are
      // reported as they arrive.
      std::swap(run.results[0], run.results[1]);
    }
    EXPECT_EQ(out, pretty_report(run));
    EXPECT_EQ(child.err, "");
    // The main thread's id is the process id.
    const std::vector<std::string> tids = notice_tids(child.out, fails_thread);
    ASSERT_EQ(tids.size(), 1u);
    EXPECT_EQ(tids[0] == std::to_string(child.pid), c.fails_on_main) << tids[0];
  }
}

TEST(FaultsRefusedThreads, RefusedForGoodIsFatal) {
  struct Case {
    std::string threads;
    std::string out;
  };
  const Case cases[] = {
      {"1", "\nrunning 2 tests\ntest spawn::fails ... "},
      {"4", "\nrunning 2 tests\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + c.threads);
    const ChildEnd child =
        run_faults_fixture({"--test-threads", c.threads, "spawn::"}, {"FAULTS_SPAWN=refused"});
    expect_exit(child, 101);
    EXPECT_EQ(child.out, c.out);
    // Which engine source raised it is the engine's business.
    std::string err = masked(child.err);
    const std::string engine = "panicked at runner/engine/";
    const std::size_t file = err.find(engine);
    const std::size_t file_end = err.find(".cpp:", file);
    if (file != std::string::npos && file_end != std::string::npos) {
      err.replace(file + engine.size(), file_end + 4 - file - engine.size(), "FILE");
    }
    EXPECT_EQ(err, notice("main", "runner/engine/FILE",
                          "failed to spawn thread to run test: Operation not permitted (os error "
                          "1, kind PermissionDenied)") +
                       kNote);
    const std::vector<std::string> tids = notice_tids(child.err, "main");
    ASSERT_EQ(tids.size(), 1u);
    EXPECT_EQ(tids[0], std::to_string(child.pid));
  }
}

// --- fail-fast --------------------------------------------------------------

// fast::c_fails fails after 500 ms; the fast::*_sleeps_forever_* checks never
// end. The run must still end with its summary, well within the limit.
TEST(FaultsFailFast, EndsPromptlyWhileOtherChecksRunForever) {
  struct Case {
    std::string threads;
    std::vector<std::string> selection;
    std::size_t total;
  };
  const Case cases[] = {
      // One at a time, the checks after the failing one must never start.
      {"1", {"fast::", "--skip", "fast::b_"}, 4},
      // Four at once: two sleepers start with it, a third when a_passes ends.
      {"4", {"fast::"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + c.threads);
    std::vector<std::string> args = {"-Zunstable-options", "--fail-fast", "--test-threads",
                                     c.threads};
    args.insert(args.end(), c.selection.begin(), c.selection.end());
    const ChildEnd child = run_faults_fixture(args, {}, std::chrono::seconds(10));
    expect_exit(child, 101);
    RunText run;
    run.total = c.total;
    run.filtered_out = kTableSize - c.total;
    run.results = {
        {"fast::a_passes", "ok", ""},
        {"fast::c_fails", "FAILED",
         "failing now\n" + notice("fast::c_fails", kFixtureSource, "first failure") + kNote},
    };
    EXPECT_EQ(masked(child.out), pretty_report(run));
    EXPECT_EQ(child.err, "");
  }
}

// --- threads that outlive their check --------------------------------------

// late::a_leaves_a_printer returns at once but leaves a thread printing for
// about 0.4 s while the late::own_* checks run and print their own line.
// Whatever the printer managed before the check's output was taken belongs
// to that output; nothing it prints may reach another check or the report.
bool is_printer_output(const std::string& output) {
  std::string all = "starting a printer\n";
  for (int i = 0; i < 400; ++i) {
    all += "late line " + std::to_string(i) + "\nlate printf " + std::to_string(i) + "\n";
  }
  return all.compare(0, output.size(), output) == 0 && output.size() >= 19 && output.back() == '\n';
}

TEST(FaultsLateOutput, APrinterThatOutlivesItsCheckStaysInItsCapture) {
  for (const std::string threads : {"1", "8"}) {
    SCOPED_TRACE("threads " + threads);
    const ChildEnd child =
        run_faults_fixture({"--test-threads", threads, "--show-output", "late::"});
    expect_exit(child, 0);
    EXPECT_EQ(child.err, "");
    std::map<std::string, std::string> blocks = output_blocks(child.out);
    const std::string late = blocks["late::a_leaves_a_printer"];
    EXPECT_TRUE(is_printer_output(late)) << late.substr(0, 2000);

    RunText run;
    run.total = kLateOwnChecks + 1;
    run.filtered_out = kTableSize - run.total;
    run.show_output = true;
    std::vector<std::string> order = result_order(child.out);
    for (const std::string& name : order) {
      run.results.push_back(
          {name, "ok", name == "late::a_leaves_a_printer" ? late : "own line of " + name + "\n"});
    }
    std::vector<std::string> names = order;
    std::sort(names.begin(), names.end());
    std::vector<std::string> want_names = {"late::a_leaves_a_printer"};
    for (std::size_t i = 0; i < kLateOwnChecks; ++i) {
      want_names.push_back(late_own_name(i));
    }
    EXPECT_EQ(names, want_names);
    // Printer lines anywhere outside its block would show up here.
    EXPECT_EQ(masked(child.out), pretty_report(run));
  }
}

// A thread that fails after its check ended (orphan::a_leaves_a_thread's,
// once orphan::b_waits_for_the_end has started) ends the process with the
// capture it shares with that check: the check's bytes, then its own.
TEST(FaultsLateOutput, AThreadFailingAfterItsCheckWritesTheWholeSharedCapture) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string out;
  };
  const Case cases[] = {
      {"capture",
       {},
       "\nrunning 2 tests\ntest orphan::a_leaves_a_thread ... ok\n"
       "test orphan::b_waits_for_the_end ... the check's own line\nthe thread's line\n"},
      {"no capture",
       {"--no-capture"},
       "\nrunning 2 tests\ntest orphan::a_leaves_a_thread ... the check's own line\nok\n"
       "test orphan::b_waits_for_the_end ... the thread's line\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"--test-threads", "1", "orphan::"});
    const ChildEnd child = run_faults_fixture(args);
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.out, c.out);
    EXPECT_EQ(masked(child.err),
              notice("<unnamed>", kFixtureSource, "failed after its check ended") + kNote);
  }
}

// --- threads a check started ------------------------------------------------

// A thread that a check starts, or that such a thread starts, has no name of
// its own: its notice says "<unnamed>", with capture and without.
TEST(FaultsStartedThreads, NoticesOfThreadsWithoutANameSayUnnamed) {
  struct Case {
    std::string check;
    std::string printed;
    std::string message;
  };
  const Case cases[] = {
      {"names::started_thread_fails", "before the thread\n", "failed on a started thread"},
      {"names::grandchild_thread_fails", "before the threads\n",
       "failed on a thread a started thread started"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, std::vector<std::string>{"--no-capture"}}) {
      SCOPED_TRACE(c.check + (flags.empty() ? "" : " " + flags[0]));
      std::vector<std::string> args = flags;
      args.insert(args.end(), {"--test-threads", "1", "--exact", c.check});
      const ChildEnd child = run_faults_fixture(args);
      EXPECT_FALSE(child.timed_out);
      EXPECT_EQ(child.signal, SIGABRT);
      EXPECT_EQ(child.out, "\nrunning 1 test\ntest " + c.check + " ... " + c.printed);
      EXPECT_EQ(masked(child.err), notice("<unnamed>", kFixtureSource, c.message) + kNote);
    }
  }
}

// --- load -------------------------------------------------------------------

// Checks that a pretty --show-output run of `names` passed them all, each
// once, with the output `own_output` accepts, and that the totals add up.
void expect_passing_load_run(
    const ChildEnd& child, const std::vector<std::string>& names,
    const std::function<bool(const std::string&, const std::string&)>& own_output) {
  expect_exit(child, 0);
  EXPECT_EQ(child.err, "");
  const std::vector<std::string> order = result_order(child.out);
  std::vector<std::string> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, names);
  const std::map<std::string, std::string> blocks = output_blocks(child.out);
  EXPECT_EQ(blocks.size(), names.size());
  RunText run;
  run.total = names.size();
  run.filtered_out = kTableSize - names.size();
  run.show_output = true;
  std::size_t foreign = 0;
  for (const std::string& name : order) {
    const auto it = blocks.find(name);
    const std::string output = it == blocks.end() ? "" : it->second;
    if (!own_output(name, output)) {
      if (++foreign <= 3) {
        ADD_FAILURE() << "output of " << name << " is not its own:\n" << output;
      }
    }
    run.results.push_back({name, "ok", output});
  }
  EXPECT_EQ(foreign, 0u);
  EXPECT_EQ(masked(child.out), pretty_report(run));
}

TEST(FaultsLoad, TenThousandTrivialChecksOnSixtyFourThreads) {
  const ChildEnd child = run_faults_fixture(
      {"--test-threads", "64", "--show-output", "load::trivial_"}, {}, std::chrono::seconds(120));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kTrivialChecks; ++i) {
    names.push_back(trivial_name(i));
  }
  expect_passing_load_run(child, names, [](const std::string& name, const std::string& output) {
    return output == name + "\n";
  });
}

// Lines of the four threads interleave; each thread's lines keep their order.
bool is_four_threads_output(const std::string& name, const std::string& output) {
  std::vector<std::string> want;
  for (int t = 0; t < kThreadsPerCheck; ++t) {
    for (int line = 0; line < kLinesPerThread; ++line) {
      want.push_back(thread_line(name, t, line));
    }
  }
  std::sort(want.begin(), want.end());
  if (sorted_lines(output) != want) {
    return false;
  }
  int next[kThreadsPerCheck] = {};
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at) + 1;
    const std::string line = output.substr(at, end - at);
    at = end;
    const int t = line[name.size() + std::string(" thread ").size()] - '0';
    if (t < 0 || t >= kThreadsPerCheck || line != thread_line(name, t, next[t]++)) {
      return false;
    }
  }
  return true;
}

// With capture off the lines of 4,000 threads printing at once, 16 checks at a
// time, reach standard output whole, each thread's in order. The report's
// own pieces ("test {name} ... " and "ok") may come between them, as they
// are written when they happen; without the threads' lines, what is left is
// the report.
TEST(FaultsLoad, LinesOfManyThreadsWithoutCaptureStayWhole) {
  const ChildEnd child = run_faults_fixture(
      {"--no-capture", "--test-threads", "16", "load::threads_"}, {}, std::chrono::seconds(120));
  expect_exit(child, 0);
  EXPECT_EQ(child.err, "");
  const std::string head = "load::threads_";
  const std::size_t line_size = thread_line(threaded_name(0), 0, 0).size();
  std::map<std::string, int> next_line;  // of "{check} thread {t}"
  std::string report;
  std::size_t printed = 0;
  std::size_t foreign = 0;
  std::size_t done = 0;
  for (std::size_t at = child.out.find(head); at != std::string::npos;
       at = child.out.find(head, at + 1)) {
    const std::string line = child.out.substr(at, line_size);
    const std::string check = line.substr(0, threaded_name(0).size());
    const std::string thread = line.substr(0, line.find(" line "));
    if (line.find(" thread ") != check.size()) {
      continue;  // the name in a result line
    }
    const int t = thread.back() - '0';
    if (t >= 0 && t < kThreadsPerCheck && line == thread_line(check, t, next_line[thread])) {
      ++next_line[thread];
      ++printed;
      report.append(child.out, done, at - done);
      done = at + line_size;
    } else if (++foreign <= 3) {
      ADD_FAILURE() << "not a whole line, or out of order: " << line;
    }
  }
  report.append(child.out, done);
  EXPECT_EQ(foreign, 0u);
  EXPECT_EQ(printed, kThreadedChecks * kThreadsPerCheck * kLinesPerThread);
  RunText run;
  run.total = kThreadedChecks;
  run.filtered_out = kTableSize - kThreadedChecks;
  for (const std::string& name : result_order(report)) {
    run.results.push_back({name, "ok", ""});
  }
  EXPECT_EQ(run.results.size(), kThreadedChecks);
  EXPECT_EQ(masked(report), pretty_report(run));
}

TEST(FaultsLoad, AThousandChecksEachStartingFourPrintingThreads) {
  const ChildEnd child = run_faults_fixture(
      {"--test-threads", "16", "--show-output", "load::threads_"}, {}, std::chrono::seconds(120));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kThreadedChecks; ++i) {
    names.push_back(threaded_name(i));
  }
  expect_passing_load_run(child, names, is_four_threads_output);
}

}  // namespace
}  // namespace faults
