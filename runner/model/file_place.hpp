// Where a file the runner writes for a test runner lives, fixed when the run
// starts: the folder as a descriptor and the name inside it, symbolic links
// in the name followed to their target, so that a check that changes the
// working directory or the link does not move the file. And the one
// temporary file that may exist beside such a file, removed on the way out
// of a process that ends abruptly.
#pragma once

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace runner {

// A descriptor is moved above 0-2 when open() handed out one of them (with
// standard output closed, a file would otherwise become standard output):
// the new descriptor, close-on-exec, or -1 with errno set.
[[nodiscard]] int keep_above_stdio(int fd) noexcept;

// Appends the whole file at `path` to `bytes`, read straight into the
// string (no buffer on the stack, which may be small on the main thread):
// 0, or the errno of the open or read that failed.
[[nodiscard]] int read_whole_file(const std::string& path, std::string& bytes);

class FilePlace {
 public:
  // `path`'s folder opened (relative to the working directory now), and the
  // name's symbolic links followed (at most 40) to the name that is no link:
  // an existing file of any kind, or one still to create. The OS error of a
  // folder that cannot be opened, a link loop, or a name that ends in '/'.
  [[nodiscard]] static std::error_code open(const std::string& path, FilePlace& place);

  FilePlace() = default;
  FilePlace(FilePlace&& other) noexcept;
  FilePlace& operator=(FilePlace&& other) noexcept;
  ~FilePlace();

  [[nodiscard]] int folder() const { return folder_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  // stat of the name, following nothing more; false with errno set when it
  // does not exist or cannot be looked at.
  [[nodiscard]] bool stat(struct stat& info) const;

 private:
  int folder_ = -1;
  std::string name_;
};

// The temporary file being written beside a report file, while it exists:
// the end of a process inside a check (exit(), a crash, a signal that ends
// it) removes it. Only one at a time; `name` must stay valid until forgotten.
void note_temporary(int folder, const char* name) noexcept;
void forget_temporary() noexcept;
// Async-signal-safe.
void remove_temporary() noexcept;

}  // namespace runner
