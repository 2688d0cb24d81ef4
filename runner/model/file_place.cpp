/*
 * Pins a file to an open folder descriptor plus a bare name, so that later *at calls reach it
 * whatever happens to the working directory. FilePlace::open splits the path, then follows links
 * by hand, reopening the folder at each step, and the object owns the last descriptor. Separately,
 * a pair of process-wide atomics names one temporary file: note_temporary sets it, and
 * remove_temporary deletes it unless forget_temporary came first.
 */
#include "runner/model/file_place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <utility>

namespace runner {

int keep_above_stdio(int fd) noexcept {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // close() may overwrite errno, which must still tell why fcntl() failed.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

int read_whole_file(const std::string& path, std::string& bytes) {
  const int fd = keep_above_stdio(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd < 0) {
    return errno;
  }
  constexpr std::size_t kChunk = 16 * 1024;
  int error = 0;
  while (true) {
    const std::size_t held = bytes.size();
    bytes.resize(held + kChunk);
    const ssize_t got = ::read(fd, bytes.data() + held, kChunk);
    // Keeps only what arrived: a 20000-byte file may come as 16384 bytes, then 3616, then 0 at the
    // end. A failed read adds nothing, so an interrupted one just repeats.
    bytes.resize(held + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got == 0) {
      break;
    }
    if (got < 0 && errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  return error;
}

namespace {

// Linux's own limit on links followed while resolving one name.
constexpr int kMaxLinks = 40;

std::error_code os_error(int err) {
  return {err, std::system_category()};
}

// `text` cut at its last '/': the folder ("." when there is none, "/" for
// a name at the root) and the name after it.
std::pair<std::string, std::string> split(const std::string& text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    return {".", text};
  }
  return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

int open_folder(int base, const std::string& folder) {
  int fd = -1;
  do {
    // O_PATH needs no read permission on the folder; the descriptor serves only as a base for the
    // *at calls.
    fd = ::openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return keep_above_stdio(fd);
}

}  // namespace

FilePlace::FilePlace(FilePlace&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), name_(std::move(other.name_)) {}

FilePlace& FilePlace::operator=(FilePlace&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) {
      ::close(folder_);
    }
    folder_ = std::exchange(other.folder_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

FilePlace::~FilePlace() {
  if (folder_ >= 0) {
    ::close(folder_);
  }
}

std::error_code FilePlace::open(const std::string& path, FilePlace& place) {
  auto [folder_text, name] = split(path);
  if (name.empty() || name == "." || name == "..") {
    return os_error(EISDIR);
  }
  int folder = open_folder(AT_FDCWD, folder_text);
  if (folder < 0) {
    return os_error(errno);
  }
  for (int links = 0;; ++links) {
    struct stat info {};
    const bool is_link =
        ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    // A link to something that is not a regular file stays as it is: it is
    // written through the link (/proc/self/fd/1 names a pipe that has no path).
    struct stat target {};
    // Fails for a dangling link, which is then followed to the name still to be created.
    const bool followed = is_link && ::fstatat(folder, name.c_str(), &target, 0) == 0;
    if (!is_link || (followed && !S_ISREG(target.st_mode))) {
      break;
    }
    if (links == kMaxLinks) {
      ::close(folder);
      return os_error(ELOOP);
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
    // readlinkat() cuts a long target without an error, so a full buffer counts as too long.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
      const int err = length < 0 ? errno : ENAMETOOLONG;
      ::close(folder);
      return os_error(err);
    }
    auto [link_folder, link_name] = split(std::string(buffer, static_cast<std::size_t>(length)));
    if (link_name.empty()) {
      ::close(folder);
      return os_error(EISDIR);
    }
    // A relative target starts at the link's own folder, so that one is closed only afterwards.
    const int next = open_folder(folder, link_folder);  // an absolute folder ignores `folder`
    const int err = errno;
    ::close(folder);
    if (next < 0) {
      return os_error(err);
    }
    folder = next;
    name = std::move(link_name);
  }
  // `place` changes only on success; assigning an empty one closes the folder it held.
  place = FilePlace();
  place.folder_ = folder;
  place.name_ = std::move(name);
  return {};
}

bool FilePlace::stat(struct stat& info) const {
  return ::fstatat(folder_, name_.c_str(), &info, 0) == 0;
}

namespace {

std::atomic<int> g_temporary_folder{-1};
std::atomic<const char*> g_temporary_name{nullptr};

}  // namespace

void note_temporary(int folder, const char* name) noexcept {
  // Clearing the name first keeps a signal handler that interrupts here from pairing the old name
  // with the new folder.
  g_temporary_name.store(nullptr);
  g_temporary_folder.store(folder);
  g_temporary_name.store(name);
}

void forget_temporary() noexcept {
  g_temporary_name.store(nullptr);
}

void remove_temporary() noexcept {
  // The exchange lets only one of several callers take the name and delete the file.
  const char* name = g_temporary_name.exchange(nullptr);
  if (name != nullptr) {
    ::unlinkat(g_temporary_folder.load(), name, 0);
  }
}

}  // namespace runner
