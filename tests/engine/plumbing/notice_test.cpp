// The failure notice's text, thread display names, and (through a fixture)
// the first-notice note and QUOR_BACKTRACE.
#include "runner/engine/notice.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "tests/support/child_process.hpp"

namespace {

using plumbing_test::lines_of;
using plumbing_test::run_child;

// Taken once at start-up from this very line, so the expected texts follow when edits above move
// it.
const runner::SourceLocation kHere = runner::SourceLocation::current();
// Must stay below kHere: objects in one file are initialised in the order they are defined, and
// this reads its line and column.
const std::string kHereText =
    "tests/engine/plumbing/notice_test.cpp:" + std::to_string(kHere.line()) + ":" +
    std::to_string(kHere.column());
const std::string kNote =
    "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n";

// One call of format_failure_notice and its exact result. An empty where gives "<unknown throw
// site>"; a backtrace is appended as it stands, so its text brings its own heading and final
// newline.
struct NoticeCase {
  std::string_view name;
  std::string_view thread;
  long tid;
  std::optional<runner::SourceLocation> where;
  std::string_view message;
  // Brings the note only when backtrace is empty: "backtrace_replaces_note" sets both and expects
  // no note.
  bool first;
  std::optional<std::string> backtrace;
  std::string want;
};

TEST(FormatFailureNotice, Cases) {
  const NoticeCase cases[] = {
      {"known_position", "tests::a", 42, kHere, "boom", false, std::nullopt,
       "\nthread 'tests::a' (42) panicked at " + kHereText + ":\nboom\n"},
      {"unknown_position_first_gets_note", "main", 7, std::nullopt, "bad setting", true,
       std::nullopt,
       "\nthread 'main' (7) panicked at <unknown throw site>:\nbad setting\n" + kNote},
      {"backtrace_replaces_note", "<unnamed>", 9, kHere, "x", true,
       "stack backtrace:\n   0: f()+0x1\n",
       "\nthread '<unnamed>' (9) panicked at " + kHereText +
           ":\nx\nstack backtrace:\n   0: f()+0x1\n"},
      {"backtrace_on_later_notice", "t", 1, std::nullopt, "y", false, "stack backtrace:\n",
       "\nthread 't' (1) panicked at <unknown throw site>:\ny\nstack backtrace:\n"},
      {"multi_line_and_empty_parts", "", 3, std::nullopt, "left\n right", false, std::nullopt,
       "\nthread '' (3) panicked at <unknown throw site>:\nleft\n right\n"},
  };
  // kHereText spells the path out, so a build that passes the compiler another form of it is
  // reported here on its own, apart from the table's mismatches.
  EXPECT_EQ(std::string_view(kHere.file_name()), "tests/engine/plumbing/notice_test.cpp");
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runner::engine::format_failure_notice(c.thread, c.tid, c.where, c.message, c.first,
                                                    c.backtrace),
              c.want);
  }
}

TEST(ThreadDisplayName, DefaultsToUnnamedAndIsPerThread) {
  std::string before;
  std::string after;
  std::string other_thread_sees;
  // A thread of its own keeps the name set below off the thread that runs the other tests.
  std::thread first([&] {
    before = runner::engine::thread_display_name();
    // Longer than the 15 characters Linux keeps for a thread's name, so a name stored there would
    // come back cut or not at all.
    runner::engine::set_thread_display_name("tests::a_rather_long_check_name_beyond_fifteen");
    after = runner::engine::thread_display_name();
    // Started while its parent bears the long name, so a name inherited from the parent would show
    // up.
    std::thread second([&] { other_thread_sees = runner::engine::thread_display_name(); });
    second.join();
  });
  first.join();
  EXPECT_EQ(before, "<unnamed>");
  EXPECT_EQ(after, "tests::a_rather_long_check_name_beyond_fifteen");
  EXPECT_EQ(other_thread_sees, "<unnamed>");
}

// The tid printed by each check on its first line ("tid N\n").
std::vector<std::string> tids_in(const std::string& out) {
  std::vector<std::string> tids;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("tid ", 0) == 0) {
      // Lines keep their newline: "tid 42\n" has 7 characters, and 7 - 5 leaves the 2 of "42".
      tids.push_back(line.substr(4, line.size() - 5));
    }
  }
  return tids;
}

std::string notice_head(const std::string& check, const std::string& tid,
                        const std::string& message) {
  // Covers three lines: an empty one, the thread line and the message. What follows, note or
  // backtrace, is left to the caller.
  return "\nthread '" + check + "' (" + tid + ") panicked at <unknown throw site>:\n" + message +
         "\n";
}

TEST(WriteFailureNotice, OnlyTheFirstNoticeOfAProcessGetsTheNote) {
  // Unset and "0" must both leave backtraces off. The cast gives the braced list one element type;
  // a bare nullptr beside a string literal would not compile.
  for (const char* setting : {static_cast<const char*>(nullptr), "0"}) {
    SCOPED_TRACE(setting != nullptr ? setting : "unset");
    std::vector<std::pair<std::string, std::string>> env;
    if (setting != nullptr) {
      env.emplace_back("QUOR_BACKTRACE", setting);
    }
    const auto child = run_child(ORVEX_FIXTURE_NOTICE, {}, env);
    const auto tids = tids_in(child.out);
    // Stops here unless each of the three checks printed its tid, since tids[0] to tids[2] are
    // read next.
    ASSERT_EQ(tids.size(), 3u) << child.out;
    // Comparing the whole output also proves the note's absence after the second failure. The tids
    // differ from run to run, so they are taken from the output itself.
    EXPECT_EQ(child.out, "tid " + tids[0] + "\n" +
                             notice_head("notice::a_first_fails", tids[0], "first failure") +
                             kNote + "notice::a_first_fails: failed\n" + "tid " + tids[1] +
                             "\nnotice::b_passes: ok\n" + "tid " + tids[2] + "\n" +
                             notice_head("notice::c_second_fails", tids[2], "second failure") +
                             "notice::c_second_fails: failed\n");
    EXPECT_EQ(child.err, "");
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 101);
  }
}

// The number of a frame line "{spaces}{number}: {text}\n" whose text starts
// with a character other than a space; empty when the line has another form.
std::string frame_number(const std::string& line) {
  // For "  12: f()\n" digits is 2 and colon is 4, which returns "12".
  const std::size_t digits = line.find_first_not_of(' ');
  const std::size_t colon = line.find_first_not_of("0123456789", digits);
  // The npos tests come first because compare throws when its position is past the end. The size
  // test wants at least one character between ": " and the newline.
  if (digits == std::string::npos || colon == std::string::npos || colon == digits ||
      line.compare(colon, 2, ": ") != 0 || colon + 2 >= line.size() - 1 || line[colon + 2] == ' ' ||
      line.back() != '\n' || line.find('\n') != line.size() - 1) {
    return "";
  }
  return line.substr(digits, colon - digits);
}

// Checks one failing check's block in a backtrace run: head, heading, frames
// numbered from 0, the first naming the demangled function that took the
// backtrace, then the result.
void expect_backtrace_block(const std::vector<std::string>& lines, std::size_t& at,
                            const std::string& check, const std::string& message) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller checks its
  // own bounds before it reads on.
  ASSERT_LT(at + 4, lines.size());
  const std::string tid = lines[at].substr(4, lines[at].size() - 5);
  // The tid was cut out by position alone; putting the line together again proves its prefix and
  // newline.
  EXPECT_EQ(lines[at], "tid " + tid + "\n");
  EXPECT_EQ(lines[at + 1] + lines[at + 2] + lines[at + 3], notice_head(check, tid, message));
  EXPECT_EQ(lines[at + 4], "stack backtrace:\n");
  at += 5;
  int number = 0;
  // Whatever stands before the result line counts as a frame, so a stray line fails the numbering
  // check.
  for (; at < lines.size() && lines[at] != check + ": failed\n"; ++at, ++number) {
    EXPECT_EQ(frame_number(lines[at]), std::to_string(number)) << lines[at];
    EXPECT_NE(lines[at].find("+0x"), std::string::npos) << lines[at];
    if (number == 0) {
      // Only the start is compared, as the offset after "+0x" depends on the build. Changing the
      // function's parameters changes this text.
      EXPECT_EQ(
          lines[at].find("   0: runner::engine::write_failure_notice(std::basic_string_view<char, "
                         "std::char_traits<char> >, std::optional<runner::SourceLocation> "
                         "const&)+0x"),
          0u)
          << lines[at];
    }
  }
  EXPECT_GT(number, 2);
  // The loop also ends when the result line never came.
  ASSERT_LT(at, lines.size());
  EXPECT_EQ(lines[at], check + ": failed\n");
  ++at;
}

TEST(WriteFailureNotice, BacktraceFollowsEveryNoticeWhenAskedFor) {
  // Set but empty counts as asking for a backtrace; only "0" and unset were seen to refuse it
  // above.
  for (const char* setting : {"1", "", "full"}) {
    SCOPED_TRACE(setting);
    const auto child = run_child(ORVEX_FIXTURE_NOTICE, {}, {{"QUOR_BACKTRACE", setting}});
    const auto lines = lines_of(child.out);
    std::size_t at = 0;
    expect_backtrace_block(lines, at, "notice::a_first_fails", "first failure");
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at].rfind("tid ", 0), 0u);
    EXPECT_EQ(lines[at + 1], "notice::b_passes: ok\n");
    at += 2;
    expect_backtrace_block(lines, at, "notice::c_second_fails", "second failure");
    // Both blocks and the passing check's two lines must use up the output, with nothing after
    // them.
    EXPECT_EQ(at, lines.size());
    EXPECT_EQ(child.out.find("note: "), std::string::npos);
    EXPECT_EQ(child.err, "");
  }
}

}  // namespace
