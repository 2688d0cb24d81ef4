// Where reports go. Sinks write only through Output, never to std::cout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace runner {

class Output {
 public:
  virtual ~Output() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::error_code flush() = 0;
};

// A file descriptor, line-buffered: bytes are held until a line feed or an
// explicit flush, then written with write(2) (EINTR retried, short writes
// continued).
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  ~FdOutput() override;
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  [[nodiscard]] std::error_code flush() override;

 private:
  int fd_;
  std::string pending_;
};

// Collects everything in memory; optionally fails once `fail_after` bytes
// have been written, for fault tests.
class StringOutput final : public Output {
 public:
  StringOutput() = default;
  explicit StringOutput(std::size_t fail_after) : fail_after_(fail_after) {}
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  [[nodiscard]] std::error_code flush() override;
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
