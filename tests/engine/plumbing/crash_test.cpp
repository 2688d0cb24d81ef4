// Failures that cannot be caught, watched from outside: the fixture's check
// prints, then dies; its captured output must come first on standard output,
// the notice naming the check and the cause on standard error, and the
// process must end by the signal it would have died of anyway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/child_process.hpp"

namespace {

using plumbing_test::find_marked_line;
using plumbing_test::lines_of;
using plumbing_test::run_child;

const std::string kNote =
    "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n";
const std::string kFixtureSource = "tests/process/fixtures/fixture_crash.cpp";

struct CrashCase {
  std::string check;
  int signal;
  std::string message;     // the notice's message
  std::string where;       // "{file}:{line}:{column}", or empty when unknown
  std::string extra_out;   // captured after the three common lines
  bool on_started_thread;  // the notice names the thread the check started
};

// "{file}:{line}:{column}" of the CheckFailure thrown on the marked line. The
// column of a defaulted source_location is the compiler's choice: GCC gives
// the constructor call's closing parenthesis, clang its first character.
std::string throw_site(const std::string& marker) {
  const auto [line, text] = find_marked_line(kFixtureSource, marker);
  const std::string call = "runner::CheckFailure(";
  if (line == 0 || text.find(call) == std::string::npos) {
    return "marker not found";
  }
#if defined(__clang__)
  const auto column = text.find(call) + 1;
#else
  const auto column = text.find(')', text.find(call)) + 1;
#endif
  return kFixtureSource + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// assert() names the program first; the line stands for it with this.
const std::string kProgram = "{program}";

std::string assertion_line() {
  const unsigned line = find_marked_line(kFixtureSource, "// fixture_crash: failing assert").first;
  return kProgram + ": " + kFixtureSource + ":" + std::to_string(line) +
         ": void fixture_assert_fails(): Assertion `g_one == 2' failed.\n";
}

std::string value_after(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size(), line.size() - prefix.size() - 1)
                                    : "(no " + prefix + "line)";
}

TEST(CrashHandling, CapturedOutputThenNoticeThenTheSignal) {
  const std::string while_running = " while running this check";
  const CrashCase cases[] = {
      {"crash::aborts", SIGABRT, "process killed by signal SIGABRT (aborted)" + while_running, "",
       "", false},
      {"crash::assert_fails", SIGABRT, "process killed by signal SIGABRT (aborted)" + while_running,
       "", assertion_line(), false},
      {"crash::divides_by_zero", SIGFPE,
       "process killed by signal SIGFPE (floating point exception)" + while_running, "", "", false},
      {"crash::noexcept_escape", SIGABRT, "escaped a noexcept function",
       throw_site("// fixture_crash: noexcept throw"), "", false},
      {"crash::null_deref", SIGSEGV,
       "process killed by signal SIGSEGV (segmentation fault)" + while_running, "", "", false},
      {"crash::stack_overflow", SIGSEGV,
       "process killed by signal SIGSEGV (segmentation fault)" + while_running, "", "", false},
      {"crash::started_thread_throws", SIGABRT, "thrown on a started thread", "", "", true},
      {"crash::terminates", SIGABRT, "terminate called without an active exception", "", "", false},
  };
  // The same table over the fixture harness, whose standard output is the
  // captured bytes alone, and over the runner's own entry, whose report lines
  // may come first.
  struct Runner {
    std::string_view name;
    const char* path;
    bool report_lines_first;
  };
  const Runner runners[] = {{"harness", ORVEX_FIXTURE_CRASH, false},
                            {"run_main", ORVEX_FIXTURE_CRASH_RUN_MAIN, true}};
  for (const Runner& runner : runners) {
    for (const CrashCase& c : cases) {
      SCOPED_TRACE(std::string(runner.name) + " " + c.check);
      const auto child = run_child(runner.path, {"--exact", c.check});
      const std::size_t captured_at = child.out.find("tid ");
      ASSERT_NE(captured_at, std::string::npos) << child.out << child.err;
      const std::string report = child.out.substr(0, captured_at);
      const std::string captured = child.out.substr(captured_at);
      if (!runner.report_lines_first) {
        EXPECT_EQ(report, "");
      }
      const auto lines = lines_of(captured);
      ASSERT_GE(lines.size(), 3u) << child.out << child.err;
      const std::string tid = value_after(lines[0], "tid ");
      std::string extra = c.extra_out;
      if (extra.rfind(kProgram, 0) == 0) {
        const std::string path = runner.path;
        extra.replace(0, kProgram.size(), path.substr(path.rfind('/') + 1));
      }
      std::string thread = c.check;
      std::string notice_tid = tid;
      if (c.on_started_thread) {
        ASSERT_EQ(lines.size(), 4u) << child.out;
        notice_tid = value_after(lines[3], "started tid ");
        extra = "started tid " + notice_tid + "\n";
        // The started thread has no name of its own, and its own thread id.
        thread = "<unnamed>";
      }
      EXPECT_EQ(captured, "tid " + tid + "\ncout\ncerr\n" + extra);
      EXPECT_EQ(child.err, "\nthread '" + thread + "' (" + notice_tid + ") panicked at " +
                               (c.where.empty() ? "<unknown throw site>" : c.where) + ":\n" +
                               c.message + "\n" + kNote);
      ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
      EXPECT_EQ(WTERMSIG(child.status), c.signal);
    }
  }
}

struct BacktraceCase {
  std::string check;
  int signal;
  std::string message;
  std::string frame_text;  // some frame line contains this
};

// With QUOR_BACKTRACE the note gives way to the frames: raw ones from a
// signal handler, demangled ones after std::terminate.
TEST(CrashHandling, BacktraceWhenAskedFor) {
  const BacktraceCase cases[] = {
      {"crash::null_deref", SIGSEGV,
       "process killed by signal SIGSEGV (segmentation fault) while running this check",
       "fixture_crash("},
      {"crash::terminates", SIGABRT, "terminate called without an active exception",
       "runner::engine::call_body(std::function<void ()> const&)+0x"},
  };
  for (const BacktraceCase& c : cases) {
    SCOPED_TRACE(c.check);
    const auto child =
        run_child(ORVEX_FIXTURE_CRASH, {"--exact", c.check}, {{"QUOR_BACKTRACE", "1"}});
    const auto out_lines = lines_of(child.out);
    ASSERT_EQ(out_lines.size(), 3u) << child.out;
    const std::string tid = value_after(out_lines[0], "tid ");
    const std::string head = "\nthread '" + c.check + "' (" + tid +
                             ") panicked at <unknown throw site>:\n" + c.message +
                             "\nstack backtrace:\n";
    ASSERT_EQ(child.err.substr(0, head.size()), head);
    const auto frames = lines_of(child.err.substr(head.size()));
    EXPECT_GT(frames.size(), 2u);
    bool found = false;
    for (const std::string& frame : frames) {
      found = found || frame.find(c.frame_text) != std::string::npos;
    }
    EXPECT_TRUE(found) << child.err;
    EXPECT_EQ(child.err.find("note: "), std::string::npos);
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), c.signal);
  }
}

}  // namespace
