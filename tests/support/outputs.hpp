// Outputs held in memory, for tests and benchmarks of the reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/output.hpp"

namespace runner {

// Collects everything in memory; optionally fails once `fail_after` bytes
// have been written, for fault tests.
class StringOutput final : public Output {
 public:
  StringOutput() = default;
  explicit StringOutput(std::size_t fail_after) : fail_after_(fail_after) {}
  [[nodiscard]] std::error_code write(std::string_view bytes) override {
    if (text_.size() + bytes.size() > fail_after_) {
      return std::make_error_code(std::errc::no_space_on_device);
    }
    text_.append(bytes);
    return {};
  }
  [[nodiscard]] std::error_code flush() override {
    ++flushes_;
    return {};
  }
  const std::string& text() const { return text_; }
  std::size_t flushes() const { return flushes_; }

 private:
  std::string text_;
  std::size_t fail_after_ = static_cast<std::size_t>(-1);
  std::size_t flushes_ = 0;
};

// Counts the bytes and drops them: for benchmarks of the reports themselves,
// with no terminal or pipe behind them.
class DiscardOutput final : public Output {
 public:
  [[nodiscard]] std::error_code write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return {};
  }
  [[nodiscard]] std::error_code flush() override { return {}; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

}  // namespace runner
