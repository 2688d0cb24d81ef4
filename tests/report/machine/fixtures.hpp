// Shared pieces of the machine-readable report tests: descriptors, an Output
// that records each write, and the outside readers (jq, python3, xmllint)
// run on temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/check.hpp"
#include "runner/model/outcome.hpp"
#include "tests/support/outputs.hpp"
#include "tests/support/temp_dir.hpp"

namespace runner::testing {

inline constexpr std::string_view kLibPath = "crates/orvex-elf/src/lib.cpp";

// A unit check declared at lines 10-12 of the library source.
constexpr CheckDesc check(std::string_view name, CheckKind kind = CheckKind::Unit) {
  CheckDesc d;
  d.name = name;
  d.source_path = kLibPath;
  d.start_line = 10;
  d.start_col = 4;
  d.end_line = 12;
  d.end_col = 5;
  d.check_kind = kind;
  return d;
}

constexpr CheckDesc ignored_check(std::string_view name,
                                  std::optional<std::string_view> message = std::nullopt) {
  CheckDesc d = check(name);
  d.ignore = true;
  d.ignore_message = message;
  return d;
}

// Keeps every write apart, to show how a sink splits its output.
class RecordingOutput final : public Output {
 public:
  std::error_code write(std::string_view bytes) override {
    writes_.emplace_back(bytes);
    return {};
  }
  std::error_code flush() override {
    ++flushes_;
    return {};
  }
  const std::vector<std::string>& writes() const { return writes_; }
  std::size_t flushes() const { return flushes_; }
  std::string text() const {
    std::string all;
    for (const std::string& w : writes_) {
      all += w;
    }
    return all;
  }

 private:
  std::vector<std::string> writes_;
  std::size_t flushes_ = 0;
};

using test_support::TempDir;

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;  // standard output
};

// Runs `command` through /bin/sh, standard error joined to standard output.
CommandResult run_command(const std::string& command);
// True when `tool` is on PATH.
bool have_tool(std::string_view tool);
// `path` quoted for the shell.
std::string shell_quote(const std::string& path);

// Lowercase hex of every byte, two digits each.
std::string hex(std::string_view bytes);
// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace runner::testing
