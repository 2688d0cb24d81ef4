// Reading a pretty run report back: the order in which results arrived and
// each check's captured output block, so that a test can build the whole
// report it expects and compare it with what the child wrote.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace faults {

inline const std::string kNote =
    "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n";

// The names of the result lines "test {name} ... {word}\n" of a pretty
// report, in order, for any word.
std::vector<std::string> result_order(const std::string& report);

// Every "---- {name} stdout ----\n" block of a report: name to the output
// (without the line feed the report adds after it). A name seen twice maps
// to "<twice>".
std::map<std::string, std::string> output_blocks(const std::string& report);

struct Finished {
  std::string name;
  std::string word;    // "ok", "FAILED"
  std::string output;  // captured; its block is written only when not empty
};

struct RunText {
  std::size_t total = 0;
  std::size_t filtered_out = 0;
  bool show_output = false;
  std::vector<Finished> results;  // in arrival order
};

// The whole pretty report, colour off, masked duration ("finished in X.XXs").
std::string pretty_report(const RunText& run);

// `text` with its elements in sorted order, each with its line feed.
std::vector<std::string> sorted_lines(const std::string& text);

}  // namespace faults
