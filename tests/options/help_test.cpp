// The help text, compared whole with the approved text, and the reflow rules
// on descriptions the option table does not happen to contain.
#include "runner/options/help.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "runner/env.hpp"
#include "runner/options/options.hpp"

namespace runner::options {
namespace {

// Reads the approved file under ORVEX_SOURCE_DIR, or under the working directory when that
// variable is unset. The function returns a string, so a failed open can only be an EXPECT; the
// caller then gets empty text.
std::string read_testdata(std::string_view name) {
  const char* root = std::getenv("ORVEX_SOURCE_DIR");
  const std::string path =
      std::string(root != nullptr ? root : ".") + "/tests/options/testdata/" + std::string(name);
  // Binary mode keeps line endings untranslated, which a byte-for-byte comparison needs.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the text carried by HelpRequested, parsed with an empty environment. Any other outcome
// records a failure and gives an empty string instead of dereferencing null.
std::string help_for(std::string program) {
  const std::string args[] = {std::move(program), "--help"};
  const ParseOutcome outcome = parse_run_options(args, MapEnv{});
  const auto* help = std::get_if<HelpRequested>(&outcome);
  EXPECT_NE(help, nullptr);
  return help != nullptr ? help->text : std::string();
}

TEST(HelpText, MatchesApprovedTextByteForByte) {
  EXPECT_EQ(help_for("./checks"), read_testdata("help_checks.txt"));
}

TEST(HelpText, UsageLineShowsProgramExactlyAsGiven) {
  const std::string approved = read_testdata("help_checks.txt");
  // Keeps everything from the first newline on, newline included, so the usage line alone can
  // vary. The approved text must contain a newline, or substr throws.
  const std::string rest = approved.substr(approved.find('\n'));
  // The empty name leaves two spaces after the colon: "Usage:  [OPTIONS]".
  for (const std::string program : {"/opt/build dir/bin/checks", "checks", ""}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(help_for(program), "Usage: " + program + " [OPTIONS] [FILTERS...]" + rest);
  }
}

TEST(ReflowDescription, Cases) {
  // Continuation rows start with 24 spaces, which do not count towards the 54 bytes of a row.
  const std::string indent(24, ' ');
  const std::string word54(54, 'w');
  const std::string word60(60, 'l');
  // One added x gives 26 + 1 + 27 = 54, which fits; two give 27 + 1 + 27 = 55, which breaks.
  const std::string half(26, 'h');  // two of these with a space: 53 bytes
  struct Case {
    std::string_view name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"only_white_space", " \n\t\n ", ""},
      {"trimmed_and_runs_collapsed", "  a \t  b  ", "a b"},
      {"crlf_line_break", "a\r\nb", "a\n" + indent + "b"},
      {"blank_lines_vanish", "a\n   \n\nb", "a\n" + indent + "b"},
      {"word_of_exactly_54_fits", word54, word54},
      {"longer_word_stands_alone", "x " + word60 + " y",
       "x\n" + indent + word60 + "\n" + indent + "y"},
      {"row_of_exactly_54", half + " " + half + "x", half + " " + half + "x"},
      {"row_of_55_breaks", half + "x " + half + "x", half + "x\n" + indent + half + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(options::reflow_description(c.text), c.want);
  }
}

}  // namespace
}  // namespace runner::options
