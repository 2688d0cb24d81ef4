// Per-thread capture of what checks print, and the handling of failures that
// end the process.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// One check's captured bytes; written by the check's thread and the threads
// it starts, so it is behind a lock. Made with make_shared when threads may
// share it (take() asks whether they still do).
class CaptureBuffer : public std::enable_shared_from_this<CaptureBuffer> {
 public:
  CaptureBuffer() = default;
  explicit CaptureBuffer(std::string check_name) : check_name_(std::move(check_name)) {}
  // The name of the check whose bytes these are; fixed at construction.
  [[nodiscard]] const std::string& check_name() const { return check_name_; }
  void append(std::string_view bytes);
  [[nodiscard]] std::string contents() const;
  // Hands over the bytes captured so far. While a thread the check started
  // still holds the buffer, they are copied and stay: should that thread end
  // the process, it writes the whole capture it shares with the check.
  // Otherwise they move out and leave the buffer empty: the bytes exist
  // once, in a string of their size (plus a small slack).
  [[nodiscard]] std::string take();
  // Whether more than one thread writes into the buffer (the check started
  // a thread): from then on every write goes in at once, under the lock, so
  // that the threads' bytes keep the order in which they were written. While
  // one thread alone writes, its bytes may first gather in a small buffer of
  // that thread's (see capture.cpp).
  [[nodiscard]] bool shared() const { return shared_.load(std::memory_order_acquire); }
  void mark_shared() { shared_.store(true, std::memory_order_release); }
  // For a failure that ends the process: writes the bytes to `fd` with
  // write(2), allocating nothing. The lock is taken only when it is free: the
  // failing thread may hold it, and waiting would hang the dying process.
  void write_to_fd_while_dying(int fd) const noexcept;

 private:
  const std::string check_name_;
  // A block of kPiece bytes mapped for the buffer alone, so that letting go
  // of it gives the memory back at once (the allocator would keep it).
  class Piece {
   public:
    Piece();
    ~Piece();
    Piece(Piece&& other) noexcept;
    Piece& operator=(Piece&&) = delete;
    [[nodiscard]] std::string_view bytes() const { return {data_, size_}; }
    [[nodiscard]] std::size_t room() const { return kPiece - size_; }
    void append(std::string_view bytes);

   private:
    char* data_;
    std::size_t size_ = 0;
  };

  // Up to kPiece bytes sit in `first_`, grown as strings grow; beyond that,
  // in `rest_`, pieces of kPiece that never move, so a check that prints a
  // lot is never copied into a larger block while it prints.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  [[nodiscard]] std::string contents_locked() const;  // with mutex_ held
  mutable std::mutex mutex_;
  std::atomic<bool> shared_{false};
  std::string first_;
  std::vector<Piece> rest_;
};

// Sets up, once per process, the arrangements that make capture work:
// std::cout, std::cerr, std::clog, their wide twins (as UTF-8) and C stdio's
// stdout and stderr, narrow and wide, go to the calling thread's capture
// when it has one and otherwise to the real descriptors, written by the
// printing thread itself (uncaptured_output.hpp: standard output line by
// line); a thread started by a capturing thread shares its capture.
void install_capture();

// Whether `stream` is the stdout or stderr that install_capture put in place.
[[nodiscard]] bool is_capture_stream(FILE* stream) noexcept;

// What the streams above do with the bytes the calling thread prints to
// standard output or error (`fd`): into its capture, or out. 0, or the errno
// of the failure (ENOMEM when the capture could not grow).
[[nodiscard]] int print_bytes(int fd, std::string_view bytes) noexcept;

// A flush of those streams: with capture off, writes out the calling
// thread's held partial line. 0, or the errno of the failed write.
[[nodiscard]] int flush_printed() noexcept;

// While alive, the calling thread, and every thread it starts, runs for the
// check of `buffer`: their crashes and exits are reported as that check's.
// With `capture`, everything they print through the program's printing
// facilities goes into `buffer`.
class CaptureScope {
 public:
  explicit CaptureScope(std::shared_ptr<CaptureBuffer> buffer, bool capture = true);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  bool previous_capture_;
  std::shared_ptr<CaptureBuffer> previous_;
};

// From construction to destruction (the first check's start to the end of
// the run), exit() or quick_exit() ends the process with 101 after the
// calling thread's captured output and a notice saying that it called them
// ("process ended early: this thread called exit(0) while running this
// check"). _exit() and signals cannot be intercepted this way. One at a time.
class RunInProgress {
 public:
  RunInProgress();
  ~RunInProgress();
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;
};

// Sets up, once per process, the handling of failures that cannot be caught
// (std::terminate; SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the failing
// thread's captured output goes to standard output, then the failure notice
// (naming the thread and the signal) to standard error, with nothing else
// interleaving, and the process dies as it would have. A forked child's
// output goes to the real descriptors from the fork on.
void install_crash_handlers();

// The program entry's one call, before the first check starts: the standard
// streams (install_capture, with capture on or off: with it off, every
// thread writes its own lines without waiting for the others) and the crash
// handlers.
void install_process_hooks(bool capture);

}  // namespace runner
