// Uncaptured output, per thread: see uncaptured_output.hpp for the rules.
// Threads that print at once do not wait for each other in the process; the
// kernel orders their writes.
#include "runner/engine/uncaptured_output.hpp"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "runner/engine/dying.hpp"
#include "runner/model/write_all.hpp"

namespace runner::engine {
namespace {

// The largest write the kernel keeps whole on a pipe.
constexpr std::size_t kAtomicWrite = PIPE_BUF;

// The partial line the thread printed last. Allocated on the first partial
// line (a thread that prints whole lines never needs it) and reached
// through a trivially destructible pointer, so that the signal handlers and
// the thread's last thread_local destructors can still read it.
struct HeldLine {
  std::size_t size = 0;
  char bytes[kAtomicWrite];
};
thread_local HeldLine* t_held = nullptr;
// Set once the thread's block is gone (thread exit): later partial lines go
// out at once.
thread_local bool t_held_gone = false;

// Writes `a` then `b`, as one writev, continuing short writes.
int write_two(int fd, std::string_view a, std::string_view b) noexcept {
  iovec pieces[2];
  int count = 0;
  for (const std::string_view piece : {a, b}) {
    if (!piece.empty()) {
      pieces[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
  }
  iovec* next = pieces;
  while (count > 0) {
    // One piece (the usual case: no partial line held) by plain write(2),
    // a little cheaper for the kernel.
    const ssize_t n =
        count == 1 ? ::write(fd, next->iov_base, next->iov_len) : ::writev(fd, next, count);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    auto done = static_cast<std::size_t>(n);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return 0;
}

// Writes `held` (no line feed in it) and then `bytes`: in writes of at most
// kAtomicWrite bytes that end at a line's end, a longer line alone.
int write_lines(int fd, std::string_view held, std::string_view bytes) noexcept {
  const std::size_t total = held.size() + bytes.size();
  const std::size_t h = held.size();
  std::size_t from = 0;  // both pieces as one run of bytes
  while (from < total) {
    std::size_t to = total;
    if (total - from > kAtomicWrite) {
      // Line feeds lie in `bytes` only: the last one within reach.
      const std::size_t low = std::max(from, h) - h;
      const std::size_t high = from + kAtomicWrite - h;  // > 0: h <= kAtomicWrite
      const void* feed = high > low ? ::memrchr(bytes.data() + low, '\n', high - low) : nullptr;
      if (feed == nullptr) {
        // One line longer than a whole write: to its end.
        const std::size_t rest = std::max(low, high);
        feed = ::memchr(bytes.data() + rest, '\n', bytes.size() - rest);
      }
      if (feed != nullptr) {
        to = h + static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data()) + 1;
      }
    }
    const std::string_view from_held = from < h ? held.substr(from, std::min(to, h) - from) : "";
    const std::size_t in_bytes = std::max(from, h) - h;
    const std::string_view from_bytes =
        to > h ? bytes.substr(in_bytes, to - h - in_bytes) : std::string_view();
    if (const int err = write_two(fd, from_held, from_bytes)) {
      return err;
    }
    from = to;
  }
  return 0;
}

HeldLine* held_block() noexcept {
  if (t_held == nullptr && !t_held_gone) {
    struct Owner {
      Owner() = default;
      Owner(const Owner&) = delete;
      Owner& operator=(const Owner&) = delete;
      ~Owner() {
        (void)flush_uncaptured();
        t_held_gone = true;
        delete std::exchange(t_held, nullptr);
      }
    };
    static thread_local Owner owner;  // its destructor writes the last partial line
    static_cast<void>(&owner);
    t_held = new (std::nothrow) HeldLine;
  }
  return t_held;
}

int write_standard_output(std::string_view bytes) noexcept {
  HeldLine* held = t_held;
  const std::string_view before = held != nullptr ? std::string_view(held->bytes, held->size) : "";
  const void* last_feed = ::memrchr(bytes.data(), '\n', bytes.size());
  const std::size_t complete =
      last_feed == nullptr
          ? 0
          : static_cast<std::size_t>(static_cast<const char*>(last_feed) - bytes.data()) + 1;
  std::string_view tail = bytes.substr(complete);
  if (complete == 0 && before.size() + tail.size() > kAtomicWrite) {
    // A partial line longer than the buffer: out now, as far as it goes.
    tail = {};
  }
  int err = 0;
  if (complete > 0 || tail.empty()) {
    err = write_lines(STDOUT_FILENO, before, bytes.substr(0, bytes.size() - tail.size()));
    if (held != nullptr) {
      held->size = 0;
    }
  }
  if (tail.empty()) {
    return err;
  }
  if (tail.size() > kAtomicWrite || (held == nullptr && (held = held_block()) == nullptr)) {
    const int tail_err = write_lines(STDOUT_FILENO, {}, tail);
    return err != 0 ? err : tail_err;
  }
  std::memcpy(held->bytes + held->size, tail.data(), tail.size());
  held->size += tail.size();
  return err;
}

}  // namespace

int write_uncaptured(int fd, std::string_view bytes) noexcept {
  if (bytes.empty()) {
    return 0;
  }
  const RealWriteScope real_write;
  if (fd == STDOUT_FILENO) {
    return write_standard_output(bytes);
  }
  return write_lines(fd, {}, bytes);
}

int flush_uncaptured() noexcept {
  HeldLine* held = t_held;
  if (held == nullptr || held->size == 0) {
    return 0;
  }
  const RealWriteScope real_write;
  const std::size_t size = std::exchange(held->size, 0);
  return write_all(STDOUT_FILENO, std::string_view(held->bytes, size));
}

void write_uncaptured_while_dying() noexcept {
  if (const HeldLine* held = t_held) {
    (void)write_all(STDOUT_FILENO, std::string_view(held->bytes, held->size));
  }
}

void forget_uncaptured() noexcept {
  if (HeldLine* held = t_held) {
    held->size = 0;
  }
}

}  // namespace runner::engine
