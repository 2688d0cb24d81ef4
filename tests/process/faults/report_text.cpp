/*
 * Builds the console report expected for a described run, and takes report text apart for
 * comparison. pretty_report writes the result lines and has section lay out the captured output,
 * while result_order and output_blocks read that same layout back, so a change to the format has
 * to be made on both sides. The functions share no state.
 */
#include "tests/process/faults/report_text.hpp"

#include <algorithm>
#include <sstream>
#include <string_view>

namespace faults {
namespace {

// Output blocks keep the order of the entries, but the names under the repeated title are sorted.
// An entry without output gets no block and is still listed.
std::string section(const std::string& title, const std::vector<const Finished*>& entries) {
  std::string block;
  std::vector<std::string> names;
  for (const Finished* entry : entries) {
    names.push_back(entry->name);
    if (!entry->output.empty()) {
      block += "---- " + entry->name + " stdout ----\n" + entry->output + "\n";
    }
  }
  std::string text = "\n" + title + ":\n";
  if (!block.empty()) {
    text += "\n" + block;
  }
  text += "\n" + title + ":\n";
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    text += "    " + name + "\n";
  }
  return text;
}

}  // namespace

std::vector<std::string> result_order(const std::string& report) {
  std::vector<std::string> names;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const std::string_view text = line;
    const auto dots = text.find(" ... ");
    // The summary also starts with "test ", so it is excluded by its longer prefix. For "test a::b
    // ... ok" the dots are found at 9, and the 4 characters from 5 give "a::b".
    if (text.rfind("test ", 0) == 0 && dots != std::string_view::npos &&
        text.rfind("test result: ", 0) != 0) {
      names.emplace_back(text.substr(5, dots - 5));
    }
  }
  return names;
}

std::map<std::string, std::string> output_blocks(const std::string& report) {
  std::map<std::string, std::string> blocks;
  const std::string open = "---- ";
  const std::string close = " stdout ----\n";
  std::size_t at = report.find(open);
  while (at != std::string::npos) {
    const std::size_t name_end = report.find(close, at);
    if (name_end == std::string::npos) {
      break;
    }
    const std::string name = report.substr(at + open.size(), name_end - at - open.size());
    const std::size_t body = name_end + close.size();
    // The line feed after a block comes before the next block or before the
    // repeated title.
    // Searching for the title only up to the next block keeps long reports
    // linear.
    std::size_t end = std::min(report.find("\n---- ", body), report.size());
    // An output "x\n" is followed by one more line feed and then "\nfailures:\n". The title
    // pattern matches at offset 2, so the block is again exactly "x\n".
    const std::string_view between = std::string_view(report).substr(body, end - body);
    for (const char* title : {"\n\nsuccesses:\n", "\n\nfailures:\n"}) {
      end = std::min(end, body + std::min(between.find(title), between.size()));
    }
    // A name seen a second time has its text replaced by a marker, so a repeated block cannot pass
    // for a single one.
    const auto [it, fresh] = blocks.emplace(name, report.substr(body, end - body));
    if (!fresh) {
      it->second = "<twice>";
    }
    at = report.find(open, end);
  }
  return blocks;
}

std::string pretty_report(const RunText& run) {
  std::string text =
      "\nrunning " + std::to_string(run.total) + (run.total == 1 ? " test\n" : " tests\n");
  std::vector<const Finished*> successes;
  std::vector<const Finished*> failures;
  for (const Finished& r : run.results) {
    // Any word other than "ok" counts as a failure. The pointers refer into run.results, which
    // stays unchanged while they are used.
    text += "test " + r.name + " ... " + r.word + "\n";
    (r.word == "ok" ? successes : failures).push_back(&r);
  }
  if (run.show_output) {
    text += section("successes", successes);
  }
  if (!failures.empty()) {
    text += section("failures", failures);
  }
  text += "\ntest result: " + std::string(failures.empty() ? "ok" : "FAILED") + ". " +
          std::to_string(successes.size()) + " passed; " + std::to_string(failures.size()) +
          " failed; 0 ignored; 0 measured; " + std::to_string(run.filtered_out) +
          " filtered out; finished in X.XXs\n\n";
  return text;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The line feed is put back on every line, so a last line that lacked one compares equal to
    // one that had it.
    lines.push_back(line + "\n");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace faults
