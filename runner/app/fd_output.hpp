// The process's standard output and error as the runner writes them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/output.hpp"

namespace runner::app {

// A file descriptor, line-buffered: bytes are held until a line feed or an
// explicit flush, then written with write(2) (EINTR retried, short writes
// continued).
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  ~FdOutput() override;
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  [[nodiscard]] std::error_code flush() override;
  // What is held, then the pieces, with writev: as a write with a line feed.
  [[nodiscard]] std::error_code write_pieces(std::span<const std::string_view> pieces) override;

 private:
  std::error_code written(int err);
  int fd_;
  std::string pending_;
};

}  // namespace runner::app
