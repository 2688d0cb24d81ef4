/*
 * Builds the help text from the usage line, the option rows marked for help, a fixed explanation
 * and a list of attributes. Option descriptions are reflowed, so line breaks and indentation in
 * the table need not match the output. The explanation and the attribute lines are printed as
 * written, so their widths must be kept by hand. Nothing is stored between calls.
 */
#include "runner/options/help.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "runner/model/trim.hpp"
#include "runner/options/option_table.hpp"

namespace runner::options {
namespace {

// The words are views into `line`, so they are valid only as long as its characters are. Trailing
// white space leaves start equal to pos, and no empty word is added.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && is_ascii_space(line[pos])) {
      ++pos;
    }
    const std::size_t start = pos;
    while (pos < line.size() && !is_ascii_space(line[pos])) {
      ++pos;
    }
    if (pos > start) {
      words.push_back(line.substr(start, pos - start));
    }
  }
  return words;
}

std::string option_entry(const OptionRow& row) {
  std::string entry = "    ";
  if (row.short_name != '\0') {
    entry += '-';
    entry += row.short_name;
    entry += row.long_name.empty() ? " " : ", ";
  } else {
    // As wide as "-h, ", so long names line up whether or not there is a short one.
    entry += "    ";
  }
  if (!row.long_name.empty()) {
    entry += "--";
    entry += row.long_name;
    entry += ' ';
  }
  entry += row.hint;
  // A short entry is padded to the description column; one that reaches it puts the description on
  // the next line. "-h, --help " with its indent is 15 bytes and gets 9 spaces, while
  // "--include-ignored " ends at 26 and breaks.
  if (entry.size() < kDescriptionColumn) {
    entry.append(kDescriptionColumn - entry.size(), ' ');
  } else {
    entry += '\n';
    entry.append(kDescriptionColumn, ' ');
  }
  entry += reflow_description(row.description);
  return entry;
}

// Follows an option entry that already ended its line, so the two leading line feeds give two
// blank lines. It ends with the heading of the attribute list, which must come straight after it.
constexpr std::string_view kExplanation =
    "\n\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

// How checks are declared in a table of runner::CheckEntry.
struct AttributeEntry {
  std::string_view marker;
  std::array<std::string_view, 4> lines;  // unused lines stay empty
};

constexpr std::array<AttributeEntry, 4> kAttributes = {{
    {"`BodyKind::Check`",
     {"Indicates a function is a test to be run. This function", "takes no arguments."}},
    {"`BodyKind::Benchmark`",
     {"Indicates a function is a benchmark to be run. This",
      "function takes one argument (runner::Bencher&)."}},
    {"`ShouldPanic::yes()`",
     {"Indicates a function, also attributed as a test, passes only if its code",
      "stops with a failure (a failed assertion or an explicit fail_check call).",
      "A message may be given, which the failure text must then contain:",
      "`ShouldPanic::with_message(\"relocation outside section\")`."}},
    {"`.ignore = true`",
     {"When applied to a function which is already attributed as a",
      "test, then the test runner will ignore these tests during",
      "normal test runs. Running with --ignored or --include-ignored will run", "these tests."}},
}};

std::string attribute_entries() {
  std::size_t widest = 0;
  for (const AttributeEntry& entry : kAttributes) {
    widest = std::max(widest, entry.marker.size());
  }
  // The 4 is the left margin and the 3 is " - ". The widest marker, `BodyKind::Benchmark` with its
  // backticks, has 21 characters, so later lines are indented by 28.
  const std::size_t indent = 4 + widest + 3;  // where each explanation starts
  std::string text;
  for (const AttributeEntry& entry : kAttributes) {
    text += "    ";
    text += entry.marker;
    text.append(widest - entry.marker.size(), ' ');
    text += " - ";
    bool first = true;
    for (std::string_view line : entry.lines) {
      if (line.empty()) {
        continue;
      }
      if (!first) {
        text.append(indent, ' ');
      }
      text += line;
      text += '\n';
      first = false;
    }
  }
  return text;
}

}  // namespace

std::string reflow_description(std::string_view text) {
  text = trim(text);
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line has no line feed. Ending it at text.size() makes the next start size + 1,
    // which stops the loop; empty text takes the same path once and yields no row.
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::string row;
    for (std::string_view word : words_of(line)) {
      // The 1 is the joining space: a row of 50 bytes takes a word of 3 (54) but not one of 4
      // (55). An empty row skips the test, so a word over the limit gets a row instead of looping
      // or being cut.
      if (!row.empty() && row.size() + 1 + word.size() > kDescriptionWidth) {
        rows.push_back(std::move(row));
        // A moved-from string has an unspecified value, so it is cleared before the next word goes
        // in.
        row.clear();
      }
      if (!row.empty()) {
        row += ' ';
      }
      row += word;
    }
    if (!row.empty()) {
      rows.push_back(std::move(row));
    }
    start = end + 1;
  }

  std::string joined;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first row gets no indent because option_entry has already brought the text to the
    // description column.
    if (i > 0) {
      joined += '\n';
      joined.append(kDescriptionColumn, ' ');
    }
    joined += rows[i];
  }
  return joined;
}

std::string help_text(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionRow& row : kOptionTable) {
    if (row.in_help) {
      text += option_entry(row);
      text += '\n';
    }
  }
  text += kExplanation;
  text += attribute_entries();
  return text;
}

}  // namespace runner::options
