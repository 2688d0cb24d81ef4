// Per-thread capture of what checks print: the capture buffer, the calling
// thread's capture and check, the batching of a lone writer's bytes, and
// the paths of a print into the capture or out (print_bytes for C stdio, a
// stream buffer for the C++ streams).
#include "runner/engine/capture.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <streambuf>
#include <utility>

#include "runner/engine/sanitizer_sync.hpp"
#include "runner/engine/uncaptured_output.hpp"
#include "runner/model/write_all.hpp"

namespace runner::engine {
namespace {

// The calling thread's capture and check. `t_capture` is what the printing
// paths and the signal handlers read: trivially destructible, so it is valid
// on a thread that is already running its thread_local destructors. `t_check`
// is the buffer of the check the thread runs for, capturing or not: the
// threads it starts run for that check too, and its crashes and exits say
// that they happened while running a check. `t_owner` keeps the buffer alive
// and clears both before letting go of it.
thread_local CaptureBuffer* t_capture = nullptr;
thread_local const CaptureBuffer* t_check = nullptr;

// Bytes the calling thread printed into `t_capture` that are not in it yet.
// While a check's thread is the only writer of its capture, small writes
// gather here and go in a few KiB at a time, one lock per batch instead of
// one per write. They go in at the latest when the capture changes (the end
// of the check), when the thread starts another thread, and, for a failure
// that ends the process, right after the capture's own bytes.
// Allocated on a thread's first captured write and reached through a
// trivially destructible pointer, like t_capture: as static thread storage it
// would be cleared for every thread the process creates and would not fit the
// smallest stacks.
struct PendingBytes {
  // A page or four: most checks' whole output then goes into the capture in
  // one piece of its exact size.
  static constexpr std::size_t kCapacity = 16 * 1024;
  std::size_t size = 0;
  char bytes[kCapacity];
};
thread_local PendingBytes* t_pending = nullptr;
// Set once the thread's pending block is gone (thread exit): later writes go
// straight into the capture.
thread_local bool t_pending_gone = false;

void flush_pending() {
  PendingBytes* pending = t_pending;
  if (pending == nullptr || pending->size == 0) {
    return;
  }
  // Emptied before the append, so that an append that throws drops the batch
  // rather than sending it twice.
  const std::size_t size = std::exchange(pending->size, 0);
  if (t_capture != nullptr) {
    t_capture->append(std::string_view(pending->bytes, size));
  }
}

struct PendingOwner {
  PendingOwner() = default;
  PendingOwner(const PendingOwner&) = delete;
  PendingOwner& operator=(const PendingOwner&) = delete;
  ~PendingOwner() {
    flush_pending();
    t_pending_gone = true;
    delete std::exchange(t_pending, nullptr);
  }
};
thread_local PendingOwner t_pending_owner;

PendingBytes* pending_block() {
  if (t_pending == nullptr && !t_pending_gone) {
    static_cast<void>(&t_pending_owner);  // registers its destructor for this thread
    t_pending = new PendingBytes;
  }
  return t_pending;
}

// Into the calling thread's capture, which is not null.
void capture_bytes(CaptureBuffer& capture, std::string_view bytes) {
  if (capture.shared()) {
    flush_pending();
    capture.append(bytes);
    return;
  }
  PendingBytes* pending = pending_block();
  if (pending == nullptr) {
    capture.append(bytes);
    return;
  }
  if (pending->size + bytes.size() > PendingBytes::kCapacity) {
    flush_pending();
    if (bytes.size() > PendingBytes::kCapacity / 2) {
      capture.append(bytes);
      return;
    }
  }
  std::memcpy(pending->bytes + pending->size, bytes.data(), bytes.size());
  pending->size += bytes.size();
}

struct CaptureOwner {
  std::shared_ptr<CaptureBuffer> buffer;
  CaptureOwner() = default;
  CaptureOwner(const CaptureOwner&) = delete;
  CaptureOwner& operator=(const CaptureOwner&) = delete;
  ~CaptureOwner() {
    flush_pending();
    t_capture = nullptr;
    t_check = nullptr;
  }
};
thread_local CaptureOwner t_owner;

void set_capture(std::shared_ptr<CaptureBuffer> buffer, bool capture) {
  flush_pending();
  // A partial line printed with capture off goes out before the check ends.
  (void)flush_uncaptured();
  t_check = buffer.get();
  t_capture = capture ? buffer.get() : nullptr;
  t_owner.buffer = std::move(buffer);
}

// Stands in for the buffer of std::cout, std::cerr and std::clog. It keeps no
// put area, so every write reaches it on the writing thread and goes to that
// thread's capture, or else out by the rules of uncaptured output, in order
// with C stdio's bytes of the same thread. A flush of std::cout (std::flush,
// std::endl) writes out the thread's held partial line.
class DispatchBuf final : public std::streambuf {
 public:
  explicit DispatchBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (size <= 0) {
      return 0;
    }
    if (CaptureBuffer* capture = t_capture) {
      capture_bytes(*capture, std::string_view(data, static_cast<std::size_t>(size)));
      return size;
    }
    return write_uncaptured(fd_, std::string_view(data, static_cast<std::size_t>(size))) == 0 ? size
                                                                                              : 0;
  }

  int sync() override { return flush_printed() == 0 ? 0 : -1; }

 private:
  int fd_;
};

// A static library's member is linked only when something refers to it, and
// a program whose threads all come from std::thread refers to no
// pthread_create (libstdc++ calls it inside its shared library); where a
// sanitizer runtime defines pthread_create, a reference to that name is
// satisfied by the runtime instead. This reference to a name that only
// thread_interposer.cpp defines brings in its pthread_create, which makes a
// thread started by a check's thread share its capture, into every program
// that links the capture.
[[gnu::used]] const auto kThreadInterposer = &link_thread_interposer;

}  // namespace

int print_bytes(int fd, std::string_view bytes) noexcept {
  if (CaptureBuffer* capture = t_capture) {
    try {
      capture_bytes(*capture, bytes);
    } catch (...) {
      return ENOMEM;
    }
    return 0;
  }
  return write_uncaptured(fd, bytes);
}

int flush_printed() noexcept {
  return t_capture != nullptr ? 0 : flush_uncaptured();
}

std::streambuf* new_print_streambuf(int fd) {
  return new DispatchBuf(fd);
}

CaptureBuffer::Piece::Piece()
    : data_(static_cast<char*>(
          ::mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
  if (data_ == MAP_FAILED) {
    throw std::bad_alloc();
  }
}

CaptureBuffer::Piece::~Piece() {
  if (data_ != nullptr) {
    ::munmap(data_, kPiece);
  }
}

CaptureBuffer::Piece::Piece(Piece&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

void CaptureBuffer::Piece::append(std::string_view bytes) {
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void CaptureBuffer::append(std::string_view bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (rest_.empty()) {
    if (first_.size() + bytes.size() <= kPiece) {
      first_.append(bytes);
      return;
    }
    const std::size_t n = kPiece - first_.size();
    first_.reserve(kPiece);
    first_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  while (!bytes.empty()) {
    if (rest_.empty() || rest_.back().room() == 0) {
      rest_.emplace_back();
    }
    Piece& last = rest_.back();
    const std::size_t n = std::min(last.room(), bytes.size());
    last.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

std::string CaptureBuffer::contents() const {
  if (t_capture == this) {
    flush_pending();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  return contents_locked();
}

std::string CaptureBuffer::contents_locked() const {
  std::size_t size = first_.size();
  for (const Piece& piece : rest_) {
    size += piece.bytes().size();
  }
  std::string all;
  all.reserve(size);
  all += first_;
  for (const Piece& piece : rest_) {
    all += piece.bytes();
  }
  return all;
}

std::string CaptureBuffer::take() {
  if (t_capture == this) {
    flush_pending();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // The caller holds one reference; any other is a started thread's, and no
  // new one can appear once that count is down to one.
  if (weak_from_this().use_count() > 1) {
    return contents_locked();
  }
  if (rest_.empty()) {
    // Growth leaves up to twice the size reserved; a check's output is kept
    // to the end of the run, so the slack goes.
    if (first_.capacity() - first_.size() > first_.size() / 4) {
      first_.shrink_to_fit();
    }
    return std::exchange(first_, std::string());
  }
  std::size_t size = first_.size() + (rest_.size() - 1) * kPiece + rest_.back().bytes().size();
  // Each piece goes back as soon as it is copied: the bytes are held about
  // once, never twice.
  std::string all;
  all.reserve(size);
  all += first_;
  first_ = std::string();
  std::vector<Piece> rest = std::move(rest_);
  rest_.clear();
  for (Piece& piece : rest) {
    all += piece.bytes();
    Piece gone(std::move(piece));
  }
  return all;
}

// When the lock is taken, the bytes are read without it: the holder may be
// this very thread, stopped inside append(), or another thread that will never
// get to release it. The read may then see a half-finished append, at worst
// faulting again, which ends the process by that signal as it would have
// ended anyway.
void CaptureBuffer::write_to_fd_while_dying(int fd) const noexcept {
  const bool locked = mutex_.try_lock();
  (void)write_all(fd, first_);
  for (const Piece& piece : rest_) {
    (void)write_all(fd, piece.bytes());
  }
  if (locked) {
    mutex_.unlock();
  }
}

CaptureScope::CaptureScope(std::shared_ptr<CaptureBuffer> buffer, bool capture)
    : previous_capture_(t_capture != nullptr), previous_(std::move(t_owner.buffer)) {
  set_capture(std::move(buffer), capture);
}

CaptureScope::~CaptureScope() {
  set_capture(std::move(previous_), previous_capture_);
}

bool thread_captures() noexcept {
  return t_capture != nullptr;
}

bool thread_runs_for_check() noexcept {
  return t_check != nullptr;
}

std::optional<InheritedCapture> capture_to_inherit() {
  if (t_check == nullptr) {
    return std::nullopt;
  }
  if (CaptureBuffer* capture = t_capture) {
    // Two writers from now on: what this thread printed goes in first.
    flush_pending();
    capture->mark_shared();
  }
  // A shared_ptr's copy takes its count up with an acquire, which
  // ThreadSanitizer would take for an order after every thread of the check
  // that has ended (and let its copy go): the short threads a check starts
  // one after another would then never race.
  const IgnoredBySanitizer ignored;
  return InheritedCapture{t_owner.buffer, t_capture != nullptr};
}

void inherit_capture(InheritedCapture inherited) {
  set_capture(std::move(inherited.check), inherited.capture);
}

// The calling thread's captured output, or with capture off the partial line
// it holds.
void write_capture_while_dying() noexcept {
  if (const CaptureBuffer* capture = t_capture) {
    capture->write_to_fd_while_dying(STDOUT_FILENO);
    if (const PendingBytes* pending = t_pending) {
      (void)write_all(STDOUT_FILENO, std::string_view(pending->bytes, pending->size));
    }
  } else {
    write_uncaptured_while_dying();
  }
}

void leave_capture_in_forked_child() noexcept {
  // The pending bytes are the parent's: they stay in its capture only.
  if (t_pending != nullptr) {
    t_pending->size = 0;
  }
  forget_uncaptured();
  t_capture = nullptr;
}

}  // namespace runner::engine
