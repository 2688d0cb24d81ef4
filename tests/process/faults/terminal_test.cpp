// The executable on a real pseudo-terminal: colour sequences exactly as the
// terminal's entry gives them (checked against tput), and none when colour is
// off, turned off by --no-capture, or has no terminal entry to come from.
#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"

namespace faults {
namespace {

const std::string kChecks = CHECKS_PATH;
const std::string kFixture = FAULTS_FIXTURE_PATH;
const std::string kTerm = "xterm-256color";

// The machine's terminfo directory that holds xterm-256color, or "".
std::string terminfo_dir() {
  for (const char* dir :
       {"/usr/share/terminfo", "/lib/terminfo", "/usr/lib/terminfo", "/etc/terminfo"}) {
    const std::string path(dir);
    // Terminfo files an entry in a directory named after its first letter, or after that letter's
    // code in hex: "x" is 0x78, so xterm-256color is under x/ or 78/. The first directory in the
    // list that has either wins.
    if (std::filesystem::exists(path + "/x/" + kTerm) ||
        std::filesystem::exists(path + "/78/" + kTerm)) {
      return path;
    }
  }
  return "";
}

// What `tput -T{kTerm} {capability}` prints with the same database.
std::string tput(const std::string& dir, const std::string& capability) {
  // The directory is quoted, but the capability is not, so the shell splits "setaf 2" into the
  // capability and its parameter.
  const std::string command = "TERMINFO_DIRS='" + dir + "' tput -T" + kTerm + " " + capability;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string text;
  std::array<char, 256> chunk{};
  // Bytes are appended by count and nothing is trimmed, so the sequence can be compared exactly
  // with what the child wrote.
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
    text.append(chunk.data(), n);
  }
  // Zero means that the shell and tput both succeeded; a missing tput or an unknown capability
  // fails the test here, though the text is still returned.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return text;
}

// The caller's args start with the program's own name, as argv[0], before any flags.
ChildEnd run_on_terminal(const std::string& path, std::vector<std::string> args,
                         std::vector<std::string> env) {
  ChildLaunch launch;
  launch.path = path;
  launch.args = std::move(args);
  launch.env = base_env(std::move(env));
  launch.stdout_kind = StdoutKind::Terminal;
  return run_child(launch);
}

// Listed in the order their results must arrive, which is why the runs compared with this list use
// a single test thread.
const std::string kNames[] = {"tests::applies_tessmorn_fields",
                              "tests::run_relocation_is_image_relative",
                              "tests::section_alignment_uses_absolute_image_address"};

// The word comes in already wrapped in its colour sequences, if any. The counts are fixed for the
// three built-in checks, so the failing fixture check needs its own ending.
std::string summary(const std::string& word) {
  return "\ntest result: " + word +
         ". 3 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in X.XXs\n\n";
}

// The pretty run of the built-in checks on one thread, every "ok" wrapped.
std::string pretty_run(const std::string& before, const std::string& after) {
  std::string text = "\nrunning 3 tests\n";
  for (const std::string& name : kNames) {
    text += "test " + name + " ... " + before + "ok" + after + "\n";
  }
  return text + summary(before + "ok" + after);
}

TEST(FaultsTerminal, ColourSequencesComeFromTheTerminalEntry) {
  const std::string dir = terminfo_dir();
  if (dir.empty()) {
    GTEST_SKIP() << "no terminfo entry for " << kTerm << " on this machine";
  }
  const std::string green = tput(dir, "setaf 2");
  const std::string red = tput(dir, "setaf 1");
  const std::string reset = tput(dir, "sgr0");
  // With empty sequences the expected text would equal the uncoloured report, and the comparison
  // would prove nothing.
  ASSERT_FALSE(green.empty());
  ASSERT_FALSE(reset.empty());
  // The child gets the same entry and directory that tput read, so both take their sequences from
  // one database.
  const std::vector<std::string> term = {"TERM=" + kTerm, "TERMINFO_DIRS=" + dir};

  {
    SCOPED_TRACE("pretty");
    const ChildEnd child = run_on_terminal(kChecks, {"checks", "--test-threads", "1"}, term);
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(masked(child.out), pretty_run(green, reset));
  }
  {
    SCOPED_TRACE("terse");
    const ChildEnd child = run_on_terminal(kChecks, {"checks", "-q", "--test-threads", "1"}, term);
    EXPECT_EQ(child.exit_status, 0);
    // Each dot carries its own colour and reset, and no line feed follows the third except the one
    // that opens the summary.
    const std::string dot = green + "." + reset;
    EXPECT_EQ(masked(child.out),
              "\nrunning 3 tests\n" + dot + dot + dot + summary(green + "ok" + reset));
  }
  {
    SCOPED_TRACE("a failing check");
    const ChildEnd child = run_on_terminal(
        kFixture, {"faults_fixture", "--test-threads", "1", "--exact", "spawn::fails"}, term);
    EXPECT_EQ(child.exit_status, 101);
    // The head stops where the captured output begins and the tail starts after it, so the
    // failure's own message is not compared here.
    const std::string head = "\nrunning 1 test\ntest spawn::fails ... " + red + "FAILED" + reset +
                             "\n\nfailures:\n\n---- spawn::fails stdout ----\n";
    const std::string out = masked(child.out);
    EXPECT_EQ(out.substr(0, head.size()), head);
    const std::string tail = "\nfailures:\n    spawn::fails\n\ntest result: " + red + "FAILED" +
                             reset + ". 0 passed; 1 failed; 0 ignored; 0 measured; " +
                             std::to_string(kTableSize - 1) +
                             " filtered out; finished in X.XXs\n\n";
    // This must stop the test: with shorter output the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  }
}

TEST(FaultsTerminal, NoColourSequencesWhenColourIsOff) {
  const std::string dir = terminfo_dir();
  if (dir.empty()) {
    GTEST_SKIP() << "no terminfo entry for " << kTerm << " on this machine";
  }
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  // Each case removes colour in a different way while standard output is still a terminal. The
  // last one asks for colour but passes no TERM, so there is no entry to look up.
  const Case cases[] = {
      {"--color never", {"--color", "never"}, {"TERM=" + kTerm, "TERMINFO_DIRS=" + dir}},
      {"auto with --no-capture", {"--no-capture"}, {"TERM=" + kTerm, "TERMINFO_DIRS=" + dir}},
      {"always without TERM", {"--color", "always"}, {"TERMINFO_DIRS=" + dir}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"checks", "--test-threads", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildEnd child = run_on_terminal(kChecks, args, c.env);
    EXPECT_EQ(child.exit_status, 0);
    // Empty wrappers give the plain report, so a single stray escape byte fails the comparison.
    EXPECT_EQ(masked(child.out), pretty_run("", ""));
  }
}

}  // namespace
}  // namespace faults
