#include "runner/app/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runner/model/file_place.hpp"
#include "runner/model/write_all.hpp"

namespace runner::app {

LogFile::~LogFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::error_code LogFile::open(const std::string& path) {
  // As a shell's redirection opens it: a FIFO waits here for its reader.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return {errno, std::system_category()};
  }
  // With standard output or error closed, open() hands out 1 or 2: the
  // reports would go into the log. Keep the log above them, and those
  // descriptors closed, so that writing a report fails as it should.
  fd = keep_above_stdio(fd);
  if (fd < 0) {
    return {errno, std::system_category()};
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
  return {};
}

std::error_code LogFile::write_line(std::string_view line) {
  if (fd_ < 0) {
    return {};
  }
  if (const int err = write_all(fd_, line)) {
    return {err, std::system_category()};
  }
  return {};
}

}  // namespace runner::app
