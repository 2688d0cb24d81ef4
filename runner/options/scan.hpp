// The getopt-style scan: arguments to option occurrences and free arguments,
// or the message of the first scan failure.
#pragma once

#include <array>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runner/options/option_table.hpp"

namespace runner::options {

struct ScanResult {
  std::string program;  // the first argument; empty when there were none
  // One entry per occurrence of each row, in command-line order; a flag's
  // entry is empty.
  std::array<std::vector<std::string>, kOptionCount> occurrences;
  std::vector<std::string> free_args;

  bool has(Effect effect) const { return !occurrences[index_of(effect)].empty(); }
  // The value of the option's first occurrence; nullptr when absent.
  const std::string* value(Effect effect) const {
    const auto& found = occurrences[index_of(effect)];
    return found.empty() ? nullptr : &found.front();
  }
};

// A scan failure: the message, without "error: ".
struct ScanFailure {
  std::string message;
};

// Scans `args` (program name first). Failures, each at the leftmost failing
// argument: "Unrecognized option: '{name}'", "Argument to option '{name}'
// missing", "Option '{name}' does not take an argument"; after a clean scan,
// the first row in table order that occurred twice (both forms counted
// together, --skip exempt): "Option '{name}' given more than once".
[[nodiscard]] std::variant<ScanResult, ScanFailure> scan_arguments(
    std::span<const std::string> args);

}  // namespace runner::options
