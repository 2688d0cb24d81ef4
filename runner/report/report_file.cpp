/*
 * Keeps a report's target open as a place (folder plus name) and writes documents to it in a cycle
 * of begin, write and commit. create decides once whether the target is replaced by rename or
 * written in place, and proves that it can be written. For a replaced file, fd_ and temporary_ are
 * set together by begin and cleared together by commit or drop_temporary, so between documents
 * both are empty and write returns EBADF. A target written in place keeps one descriptor from
 * create until destruction.
 */
#include "runner/report/report_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

#include "runner/model/write_all.hpp"

namespace runner::report {
namespace {

std::error_code os_error(int err) {
  return {err, std::system_category()};
}

// ".{name}.XXXXXX", the name shortened so that the whole fits in a file name
// wherever the report's own name fits.
std::string temporary_name(const std::string& name) {
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
  unsigned char random[6];
  // GRND_NONBLOCK makes the call fail rather than wait when the kernel has no randomness ready
  // yet. The clock and process id then stand in; a name that collides only costs begin another
  // attempt.
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    auto mixed = static_cast<unsigned long long>(
                     std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<unsigned long long>(::getpid()) << 20);
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mixed);
      mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
      byte ^= static_cast<unsigned char>(mixed >> 56);
    }
  }
  std::string temp = ".";
  // With a NAME_MAX of 255, at most 247 bytes of the name are kept: 1 for the dot, 247, and 7 for
  // the suffix make 255.
  temp.append(name, 0, std::min(name.size(), std::size_t{NAME_MAX} - 1 - kSuffix));
  temp += '.';
  for (const unsigned char byte : random) {
    temp += kLetters[byte % kLetters.size()];
  }
  return temp;
}

}  // namespace

Result<std::unique_ptr<ReportFile>> ReportFile::create(const std::string& path) {
  FilePlace place;
  if (std::error_code ec = FilePlace::open(path, place)) {
    return OutputFailure{ec};
  }
  struct stat info {};
  // ENOENT is not an error here: a name with no file yet is handled like a regular file.
  if (!place.stat(info)) {
    if (errno != ENOENT) {
      return OutputFailure{os_error(errno)};
    }
  } else if (S_ISDIR(info.st_mode)) {
    return OutputFailure{os_error(EISDIR)};
  } else if (!S_ISREG(info.st_mode)) {
    // Not waiting for a FIFO's reader: without one the run fails now.
    int fd = -1;
    do {
      fd = ::openat(place.folder(), place.name().c_str(),
                    O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    fd = keep_above_stdio(fd);
    if (fd < 0) {
      return OutputFailure{os_error(errno)};
    }
    // O_NONBLOCK was wanted for the open only. Left on, a write to a full pipe would fail with
    // EAGAIN instead of waiting for the reader.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return OutputFailure{os_error(err)};
    }
    return std::unique_ptr<ReportFile>(new ReportFile(std::move(place), false, fd));
  }
  std::unique_ptr<ReportFile> file(new ReportFile(std::move(place), true, -1));
  if (std::error_code ec = file->begin()) {
    return OutputFailure{ec};
  }
  file->drop_temporary();
  return file;
}

ReportFile::~ReportFile() {
  if (replaceable_) {
    drop_temporary();
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Does nothing when no document is open, so begin, a failed commit and the destructor can call it
// in any state.
void ReportFile::drop_temporary() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlinkat(place_.folder(), temporary_.c_str(), 0);
    // Comes before the clear, so the pointer into temporary_ that begin gave to note_temporary
    // stays valid until then.
    forget_temporary();
    temporary_.clear();
  }
}

std::error_code ReportFile::begin() {
  if (!replaceable_) {
    return fd_ >= 0 ? std::error_code() : os_error(EBADF);
  }
  // A document begun earlier but never committed is abandoned here.
  drop_temporary();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(place_.name());
    const int fd = keep_above_stdio(::openat(
        place_.folder(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = std::move(name);
      note_temporary(place_.folder(), temporary_.c_str());
      return {};
    }
    // A name already taken or an interrupted open is tried again with a fresh name; any other
    // error would repeat, so it ends the loop.
    if (errno != EEXIST && errno != EINTR) {
      return os_error(errno);
    }
  }
  return os_error(EEXIST);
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
  if (!replaceable_) {
    return {};
  }
  // Closed before the rename because close can still report a failed write, and a document with
  // such an error must not replace the old one. fd_ is reset even then, so that drop_temporary
  // does not close the number a second time.
  const int closed = ::close(fd_);
  fd_ = -1;
  int err = closed != 0 ? errno : 0;
  if (err == 0 && ::renameat(place_.folder(), temporary_.c_str(), place_.folder(),
                             place_.name().c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    drop_temporary();
    return os_error(err);
  }
  forget_temporary();
  temporary_.clear();
  return {};
}

}  // namespace runner::report
