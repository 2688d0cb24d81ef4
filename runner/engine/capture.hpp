// Per-thread capture of what checks print, and the handling of failures that
// end the process.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace runner {

// One check's captured bytes; written by the check's thread and the threads
// it starts, so it is behind a lock.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  [[nodiscard]] std::string contents() const;
  // For a failure that ends the process: writes the bytes to `fd` with
  // write(2), allocating nothing. The lock is taken only when it is free: the
  // failing thread may hold it, and waiting would hang the dying process.
  void write_to_fd_while_dying(int fd) const noexcept;

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

// Sets up, once per process, the arrangements that make capture work:
// std::cout, std::cerr, std::clog and C stdio's stdout and stderr go to the
// calling thread's capture when it has one and to the real descriptors
// otherwise; a thread started by a capturing thread shares its capture.
void install_capture();

// While alive, everything the calling thread prints through the program's
// printing facilities goes into `buffer`.
class CaptureScope {
 public:
  explicit CaptureScope(std::shared_ptr<CaptureBuffer> buffer);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::shared_ptr<CaptureBuffer> previous_;
};

// Sets up, once per process, the handling of failures that cannot be caught
// (std::terminate; SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the failing
// thread's captured output goes to standard output, then the failure notice
// (naming the check and the signal) to standard error, with nothing else
// interleaving, and the process dies as it would have.
void install_crash_handlers();

}  // namespace runner
