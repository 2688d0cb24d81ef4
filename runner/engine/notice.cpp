// The failure notice: thread display names, the process-wide first-notice
// flag and QUOR_BACKTRACE, and the notice's text.
#include "runner/engine/notice.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "runner/engine/backtrace.hpp"
#include "runner/model/write_all.hpp"

namespace runner::engine {
namespace {

inline constexpr std::string_view kUnnamed = "<unnamed>";
// A failure without a source position (a std::exception, a thrown string, a
// signal) names no file; this stands where "{file}:{line}:{column}" would.
inline constexpr std::string_view kUnknownSite = "<unknown throw site>";
inline constexpr std::string_view kBacktraceNote =
    "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n";

// The name is read by fatal-signal handlers, which must not touch a
// thread_local whose construction is still pending; `t_named` (trivial) tells
// them whether `t_display_name` was ever set on this thread.
thread_local bool t_named = false;
// exit() destroys the thread's thread_local objects before it runs the exit
// handlers, which may still write a notice: they then see no name.
struct DisplayName {
  std::string text;
  DisplayName() = default;
  DisplayName(const DisplayName&) = delete;
  DisplayName& operator=(const DisplayName&) = delete;
  ~DisplayName() { t_named = false; }
};
thread_local DisplayName t_display_name;

std::atomic<bool> g_notice_written{false};

// Set once by the entry, before any check starts, so that every notice of a
// process agrees; a program that never sets it shows no backtraces.
std::atomic<bool> g_backtrace_wanted{false};

// QUOR_BACKTRACE asks for backtraces when it is set, to any value (the empty
// one included) except "0".
bool asks_for_backtrace(const char* value) noexcept {
  return value != nullptr && std::strcmp(value, "0") != 0;
}

bool backtrace_wanted() noexcept {
  return g_backtrace_wanted.load(std::memory_order_acquire);
}

}  // namespace

void set_backtrace_setting(const std::optional<std::string>& value) noexcept {
  g_backtrace_wanted.store(value && asks_for_backtrace(value->c_str()), std::memory_order_release);
}

namespace {

// True for the one notice that is the process's first.
bool claim_first_notice() noexcept {
  return !g_notice_written.exchange(true);
}

// Appends into a fixed stack buffer and writes it out with write(2) when it
// fills: the notice of a dying process must not allocate.
class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;
  ~FdWriter() { flush(); }

  FdWriter& operator<<(std::string_view text) noexcept {
    while (!text.empty()) {
      if (used_ == buffer_.size()) {
        flush();
      }
      const std::size_t n = std::min(text.size(), buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
    return *this;
  }
  template <class Number>
  FdWriter& number(Number value) noexcept {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return *this << std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
  }
  void flush() noexcept {
    (void)write_all(fd_, std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

 private:
  int fd_;
  std::array<char, 2048> buffer_{};
  std::size_t used_ = 0;
};

// Collects a notice that may allocate, with FdWriter's interface.
class StringWriter {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  StringWriter& operator<<(std::string_view text) {
    out_.append(text);
    return *this;
  }
  template <class Number>
  StringWriter& number(Number value) {
    out_.append(std::to_string(value));
    return *this;
  }

 private:
  std::string& out_;
};

// The notice's lines up to its message, the one spelling of them for both
// the notice that may allocate and the one of a dying process.
template <class Writer>
void write_notice_head(Writer& out, std::string_view thread_name, long tid,
                       const std::optional<SourceLocation>& where, std::string_view message) {
  out << "\nthread '" << thread_name << "' (";
  out.number(tid) << ") panicked at ";
  if (where) {
    out << where->file_name() << ":";
    out.number(where->line()) << ":";
    out.number(where->column());
  } else {
    out << kUnknownSite;
  }
  out << ":\n" << message << "\n";
}

std::string this_threads_notice(std::string_view message,
                                const std::optional<SourceLocation>& where,
                                const std::optional<std::string>& trace) {
  return format_failure_notice(thread_display_name(), ::gettid(), where, message,
                               claim_first_notice(), trace);
}

}  // namespace

// The backtrace is taken by each caller itself, so that its first frame is
// the function the user's notice came through.
std::string failure_notice_text(std::string_view message,
                                const std::optional<SourceLocation>& where) {
  std::optional<std::string> trace;
  if (backtrace_wanted()) {
    trace = backtrace::format();
  }
  return this_threads_notice(message, where, trace);
}

void set_thread_display_name(std::string_view name) {
  t_display_name.text.assign(name);
  t_named = true;
}

std::string thread_display_name() {
  return t_named ? t_display_name.text : std::string(kUnnamed);
}

std::string format_failure_notice(std::string_view thread_name, long tid,
                                  const std::optional<SourceLocation>& where,
                                  std::string_view message, bool first,
                                  const std::optional<std::string>& backtrace) {
  std::string out;
  StringWriter writer(out);
  write_notice_head(writer, thread_name, tid, where, message);
  if (backtrace) {
    out.append(*backtrace);
  } else if (first) {
    out.append(kBacktraceNote);
  }
  return out;
}

void write_failure_notice(std::string_view message, const std::optional<SourceLocation>& where) {
  std::optional<std::string> trace;
  if (backtrace_wanted()) {
    trace = backtrace::format();
  }
  const std::string text = this_threads_notice(message, where, trace);
  // One call, so that the notice reaches a capture (or the terminal) whole.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void write_fatal_failure_notice(int fd, std::string_view message,
                                const std::optional<SourceLocation>& where,
                                bool in_signal_handler) noexcept {
  FdWriter out(fd);
  const std::string_view name = t_named ? std::string_view(t_display_name.text) : kUnnamed;
  write_notice_head(out, name, ::gettid(), where, message);
  const bool first = claim_first_notice();
  if (!backtrace_wanted()) {
    if (first) {
      out << kBacktraceNote;
    }
    return;
  }
  if (in_signal_handler) {
    out.flush();
    backtrace::write_raw(fd);
    return;
  }
  try {
    out << backtrace::format();
  } catch (...) {
    // Out of memory while dying: the raw frames need none.
    out.flush();
    backtrace::write_raw(fd);
  }
}

}  // namespace runner::engine
