// Per-thread capture of what checks print: the buffer of a check's output,
// the scope in which a thread runs for a check, and the path by which a
// thread's prints reach its capture or go out.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner::engine {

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

// What the standard streams (standard_streams.hpp) do with the bytes the
// calling thread prints to standard output or error (`fd`): into its
// capture, or out. 0, or the errno of the failure (ENOMEM when the capture
// could not grow).
[[nodiscard]] int print_bytes(int fd, std::string_view bytes) noexcept;

// A new stream buffer that does the same for a C++ stream printing to `fd`,
// a capture that cannot grow failing the stream by exception.
[[nodiscard]] std::streambuf* new_print_streambuf(int fd);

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

// --- for the hooks that start threads or end the process ---

// Whether the calling thread's prints go into a capture. Async-signal-safe.
[[nodiscard]] bool thread_captures() noexcept;

// Whether the calling thread runs for a check (it is a check's thread or was
// started by one), capturing or not. Async-signal-safe.
[[nodiscard]] bool thread_runs_for_check() noexcept;

// What a thread started by a thread that runs for a check takes over from
// it: that check's buffer, and whether it captures.
struct InheritedCapture {
  std::shared_ptr<CaptureBuffer> check;
  bool capture;
};

// On a thread about to start another: nullopt when it runs for no check;
// else what the new thread inherits. A capture is marked shared first, with
// what the starting thread printed already in it.
[[nodiscard]] std::optional<InheritedCapture> capture_to_inherit();

// First on a thread so started: it runs for the inherited check from now on.
void inherit_capture(InheritedCapture inherited);

// Does nothing: defined beside the pthread_create interposer, and referred to
// by the capture so that every program using the capture links it.
void link_thread_interposer() noexcept;

// For a failure that ends the process: writes the calling thread's captured
// output to standard output, or with capture off the partial line it holds.
// Async-signal-safe apart from reading the capture without its lock when
// the lock is taken (see CaptureBuffer::write_to_fd_while_dying).
void write_capture_while_dying() noexcept;

// In a forked child: the calling thread's output goes to the real
// descriptors from now on; what it had batched or held is the parent's.
void leave_capture_in_forked_child() noexcept;

}  // namespace runner::engine
