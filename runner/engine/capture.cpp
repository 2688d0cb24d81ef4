// Per-thread capture of what checks print (C++ streams, narrow and wide, and
// C stdio), the inheritance of a capture by the threads a check starts, and
// the handling of failures and exits that end the process.
#include "runner/engine/capture.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <streambuf>
#include <utility>

#include "runner/engine/alt_stack.hpp"
#include "runner/engine/backtrace.hpp"
#include "runner/engine/body.hpp"
#include "runner/engine/dying.hpp"
#include "runner/engine/narrow_stdio.hpp"
#include "runner/engine/next_symbol.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/uncaptured_output.hpp"
#include "runner/model/utf8.hpp"
#include "runner/model/write_all.hpp"
#include "runner/source_location.hpp"

namespace runner {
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

// Stands in for the buffer of std::wcout, std::wcerr and std::wclog: the text
// goes on as UTF-8, whatever the locale, through the narrow stream's
// DispatchBuf, so that it is captured (or written out) in order with it.
class WideDispatchBuf final : public std::wstreambuf {
 public:
  explicit WideDispatchBuf(std::streambuf* narrow) : narrow_(narrow) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    const wchar_t c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  std::streamsize xsputn(const wchar_t* data, std::streamsize size) override {
    if (size <= 0) {
      return 0;
    }
    std::string bytes;
    append_wide_as_utf8(bytes, std::wstring_view(data, static_cast<std::size_t>(size)));
    const auto length = static_cast<std::streamsize>(bytes.size());
    return narrow_->sputn(bytes.data(), length) == length ? size : 0;
  }

  int sync() override { return narrow_->pubsync(); }

 private:
  std::streambuf* narrow_;
};

// The cookies of the stdio streams that replace `stdout` and `stderr`.
const int kStdoutFd = STDOUT_FILENO;
const int kStderrFd = STDERR_FILENO;

// The replacement streams, for the C stdio functions to recognize.
std::atomic<FILE*> g_stdout_stream{nullptr};
std::atomic<FILE*> g_stderr_stream{nullptr};

// --- threads started while capturing ---------------------------------------

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct InheritedStart {
  void* (*start)(void*);
  void* arg;
  std::shared_ptr<CaptureBuffer> check;
  bool capture;
};

// Not noexcept: a routine that calls pthread_exit unwinds through here, and
// the alternate stack goes back to its pool on the way.
void* start_with_inherited_capture(void* raw) {
  std::unique_ptr<InheritedStart> start(static_cast<InheritedStart*>(raw));
  set_capture(std::move(start->check), start->capture);
  void* (*routine)(void*) = start->start;
  void* arg = start->arg;
  start.reset();
  const AltSignalStack alt_stack;
  return routine(arg);
}

}  // namespace
}  // namespace runner

// A sanitizer runtime linked statically into the executable (clang's default)
// defines its own pthread_create, which ours overrides; RTLD_NEXT would then
// skip it and the runtime would never learn of the thread. Such runtimes (and
// the shared ones of GCC) also export the interceptor under this name, so
// when it exists we call it instead of the next definition.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

namespace runner {
namespace {

PthreadCreate next_pthread_create() {
  static const PthreadCreate next = [] {
    if (__interceptor_pthread_create != nullptr) {
      return &__interceptor_pthread_create;
    }
    return next_symbol<PthreadCreate>("pthread_create");
  }();
  return next;
}

}  // namespace
}  // namespace runner

// Every thread creation of the process comes through here (std::thread calls
// it too). A thread started by a check's thread runs for that check: it
// writes into the same capture, sharing ownership of the buffer, so it may go
// on printing after the check has ended; and it gets an alternate signal
// stack, so that its crashes are reported as the check's own are.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  const runner::PthreadCreate next = runner::next_pthread_create();
  if (next == nullptr) {
    return ENOSYS;
  }
  if (runner::t_check == nullptr) {
    return next(thread, attr, start, arg);
  }
  if (runner::CaptureBuffer* capture = runner::t_capture) {
    // Two writers from now on: what this thread printed goes in first.
    runner::flush_pending();
    capture->mark_shared();
  }
  auto* inherited = new (std::nothrow)
      runner::InheritedStart{start, arg, runner::t_owner.buffer, runner::t_capture != nullptr};
  if (inherited == nullptr) {
    return EAGAIN;
  }
  const int result = next(thread, attr, runner::start_with_inherited_capture, inherited);
  if (result != 0) {
    delete inherited;
  }
  return result;
}

namespace runner {
namespace {

// --- failures that end the process -----------------------------------------

inline constexpr std::string_view kNoActiveException =
    "terminate called without an active exception";
inline constexpr std::string_view kWhileRunningCheck = " while running this check";

struct FatalSignal {
  int number;
  std::string_view text;
};
inline constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "process killed by signal SIGSEGV (segmentation fault)"},
    {SIGBUS, "process killed by signal SIGBUS (bus error)"},
    {SIGFPE, "process killed by signal SIGFPE (floating point exception)"},
    {SIGILL, "process killed by signal SIGILL (illegal instruction)"},
    {SIGABRT, "process killed by signal SIGABRT (aborted)"},
};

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

void die_by(int signal_number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
}

// Async-signal-safe apart from reading the capture without its lock when the
// lock is taken (see CaptureBuffer::write_to_fd_while_dying).
void on_fatal_signal(int signal_number, siginfo_t* /*info*/, void* /*context*/) {
  const int saved_errno = errno;
  if (begin_dying()) {
    write_capture_while_dying();
    std::string_view text = "process killed by a fatal signal";
    for (const FatalSignal& s : kFatalSignals) {
      if (s.number == signal_number) {
        text = s.text;
      }
    }
    // Only a check's thread, or a thread it started, has a capture (with
    // capture off, no thread has one and the message names only the signal).
    char message[128];
    std::size_t length = std::min(text.size(), sizeof message);
    std::memcpy(message, text.data(), length);
    if (t_capture != nullptr && length + kWhileRunningCheck.size() <= sizeof message) {
      std::memcpy(message + length, kWhileRunningCheck.data(), kWhileRunningCheck.size());
      length += kWhileRunningCheck.size();
    }
    write_fatal_failure_notice(STDERR_FILENO, std::string_view(message, length), std::nullopt,
                               true);
  }
  die_by(signal_number);
  errno = saved_errno;
}

[[noreturn]] void on_terminate() noexcept {
  if (begin_dying()) {
    write_capture_while_dying();
    std::optional<SourceLocation> where;
    std::string message;
    try {
      if (const std::exception_ptr error = std::current_exception()) {
        message = failure_notice_message(classify_failure(error, where));
      } else {
        message = kNoActiveException;
      }
    } catch (...) {
      message.clear();  // out of memory: the notice without its message
    }
    write_fatal_failure_notice(STDERR_FILENO, message, where, false);
  }
  std::abort();
}

// --- exits while a run is in progress --------------------------------------

std::atomic<bool> g_run_in_progress{false};
// The status a check handed to quick_exit(), which its handlers do not get.
std::atomic<int> g_quick_exit_status{0};
inline constexpr int kEndedEarlyStatus = 101;

// The calling thread's captured output, then its notice ("process ended
// early: this thread called exit(0) while running this check"), then the
// end of the process with 101. The results accounted so far are out already:
// the report and the log file write each one whole when it is accounted.
[[noreturn]] void end_run_early(std::string_view call, int status) noexcept {
  if (begin_dying()) {
    // With capture off, a partial line the check printed last may still be
    // held (or, without the streams taken over, sit in stdio).
    std::fflush(stdout);
    std::fflush(stderr);
    write_capture_while_dying();
    std::string message;
    try {
      message.append("process ended early: this thread called ")
          .append(call)
          .append("(")
          .append(std::to_string(status))
          .append(")");
      if (t_check != nullptr) {
        message.append(kWhileRunningCheck);
      }
    } catch (...) {
      message.clear();  // out of memory: the notice without its message
    }
    write_fatal_failure_notice(STDERR_FILENO, message, std::nullopt, false);
  }
  ::_exit(kEndedEarlyStatus);
}

// The backstop for an exit() that did not come through the definition below
// (a call bound inside another library): by the time exit handlers run, the
// calling thread's thread_local objects are gone, its capture with them, so
// the notice comes without the captured output.
void on_exit_during_run(int status, void* /*unused*/) {
  if (g_run_in_progress.load()) {
    end_run_early("exit", status);
  }
}

void on_quick_exit_during_run() {
  if (g_run_in_progress.load()) {
    end_run_early("quick_exit", g_quick_exit_status.load());
  }
}

// In a forked child the process is no longer the run: its output goes to the
// real descriptors and its exit ends only itself.
void on_fork_child() {
  // The pending bytes are the parent's: they stay in its capture only.
  if (t_pending != nullptr) {
    t_pending->size = 0;
  }
  forget_uncaptured();
  t_capture = nullptr;
  g_run_in_progress.store(false);
}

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

void install_capture() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Process-lifetime objects: the streams are used up to the very end of
    // the process, after any destructor of ours would have run.
    auto* out = new DispatchBuf(STDOUT_FILENO);
    auto* err = new DispatchBuf(STDERR_FILENO);
    auto* log = err;
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(log);
    std::wcout.flush();
    std::wcerr.flush();
    std::wclog.flush();
    std::wcout.rdbuf(new WideDispatchBuf(out));
    std::wcerr.rdbuf(new WideDispatchBuf(err));
    std::wclog.rdbuf(new WideDispatchBuf(log));
    if (FILE* stream = open_print_stream(&kStdoutFd)) {
      stdout = stream;
      g_stdout_stream.store(stream);
    }
    if (FILE* stream = open_print_stream(&kStderrFd)) {
      stderr = stream;
      g_stderr_stream.store(stream);
    }
  });
}

bool is_capture_stream(FILE* stream) noexcept {
  return stream != nullptr && (stream == g_stdout_stream.load(std::memory_order_relaxed) ||
                               stream == g_stderr_stream.load(std::memory_order_relaxed));
}

CaptureScope::CaptureScope(std::shared_ptr<CaptureBuffer> buffer, bool capture)
    : previous_capture_(t_capture != nullptr), previous_(std::move(t_owner.buffer)) {
  set_capture(std::move(buffer), capture);
}

CaptureScope::~CaptureScope() {
  set_capture(std::move(previous_), previous_capture_);
}

RunInProgress::RunInProgress() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::on_exit(on_exit_during_run, nullptr);
    std::at_quick_exit(on_quick_exit_during_run);
  });
  g_run_in_progress.store(true);
}

RunInProgress::~RunInProgress() {
  g_run_in_progress.store(false);
}

// The streams are taken over with capture off too: each thread then writes
// its own lines (uncaptured_output.hpp) instead of queueing on the lock of
// C stdio's one stdout buffer.
void install_process_hooks(bool /*capture*/) {
  install_capture();
  install_crash_handlers();
}

void install_crash_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    backtrace::prepare();
    std::set_terminate(on_terminate);
    // The installing thread (the runner's) keeps its alternate stack for the
    // life of the process.
    static auto* const runner_alt_stack = new AltSignalStack;
    (void)runner_alt_stack;
    ::pthread_atfork(nullptr, nullptr, on_fork_child);
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const FatalSignal& s : kFatalSignals) {
      ::sigaction(s.number, &action, nullptr);
    }
  });
}

}  // namespace runner

// exit() first destroys the calling thread's thread_local objects, its capture
// among them, and only then runs the exit handlers; a run in progress is
// therefore ended here, before that.
extern "C" __attribute__((noreturn)) void exit(int status) noexcept {
  static const auto next = runner::next_symbol<void (*)(int)>("exit");
  if (runner::g_run_in_progress.load()) {
    runner::end_run_early("exit", status);
  }
  if (next != nullptr) {
    next(status);
  }
  std::_Exit(status);
}

// quick_exit's handlers are not told the status; it is noted here on the way.
extern "C" __attribute__((noreturn)) void quick_exit(int status) noexcept {
  static const auto next = runner::next_symbol<void (*)(int)>("quick_exit");
  runner::g_quick_exit_status.store(status);
  if (next != nullptr) {
    next(status);
  }
  std::_Exit(status);
}
