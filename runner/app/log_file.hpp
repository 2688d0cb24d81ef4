// The log file of --logfile: one line per listed entry or per result.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace runner::app {

class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Creates `path`, or empties it when it exists (mode 0666 before the
  // umask; not inherited by child processes), as a shell's redirection
  // would: a FIFO blocks until its reader opens it. The OS error on failure.
  [[nodiscard]] std::error_code open(const std::string& path);
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

  // Writes `line` with one write(2), so a line already accounted survives a
  // later crash of the process; a short write is continued. Does nothing
  // while the file is not open.
  [[nodiscard]] std::error_code write_line(std::string_view line);

 private:
  int fd_ = -1;
};

}  // namespace runner::app
