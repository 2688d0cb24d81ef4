#include "runner/report/report_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "runner/model/write_all.hpp"

namespace runner::report {
namespace {

std::error_code os_error(int err) {
  return {err, std::system_category()};
}

}  // namespace

Result<std::unique_ptr<ReportFile>> ReportFile::create(std::string path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "." + name + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return OutputFailure{os_error(errno)};
  }
  temp.assign(pattern.data());
  // mkostemp creates the file 0600; a report is as readable as any other
  // file the user creates. Only the runner's thread runs yet, so reading the
  // umask by setting it back is safe here.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return OutputFailure{os_error(err)};
  }
  return std::unique_ptr<ReportFile>(new ReportFile(std::move(path), std::move(temp), fd));
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_) {
    ::unlink(temp_path_.c_str());
  }
}

std::error_code ReportFile::write(std::string_view bytes) {
  if (fd_ < 0) {
    return os_error(EBADF);
  }
  if (const int err = write_all(fd_, bytes)) {
    return os_error(err);
  }
  return {};
}

std::error_code ReportFile::commit() {
  if (fd_ < 0) {
    return os_error(EBADF);
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    return os_error(errno);
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    return os_error(errno);
  }
  committed_ = true;
  return {};
}

}  // namespace runner::report
