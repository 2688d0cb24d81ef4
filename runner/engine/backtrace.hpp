// Stack backtraces for the failure notice and the crash handlers, and
// readable type names.
#pragma once

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "runner/model/type_name.hpp"
#include "runner/model/write_all.hpp"

namespace runner::engine::backtrace {

inline constexpr std::string_view kHeading = "stack backtrace:\n";
inline constexpr int kMaxFrames = 128;

using runner::demangle;

inline std::string hex(std::uintptr_t value) {
  std::array<char, 2 * sizeof value> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
  return "0x" + std::string(digits.data(), end);
}

// The calling thread's stack from the caller of format() outwards:
// kHeading, then one line per frame,
// "{index right-aligned in 4}: {function}+0x{offset}", or "{object}+0x{offset}"
// when the frame has no symbol, or the bare address when even the object is
// unknown. Only exported symbols have names (executables are linked with
// their symbols exported for this).
inline std::string format() {
  std::array<void*, kMaxFrames> frames{};
  const int count = ::backtrace(frames.data(), kMaxFrames);
  // Frames up to the return into our caller are ours (and, in sanitizer
  // builds, a wrapper of backtrace()): a fixed count would be wrong in some
  // build. Inlined into the caller, this starts at the caller's caller.
  void* const caller = __builtin_return_address(0);
  int first = 0;
  for (int i = 0; i < count; ++i) {
    if (frames[static_cast<std::size_t>(i)] == caller) {
      first = i;
      break;
    }
  }
  std::string out(kHeading);
  int index = 0;
  for (int i = first; i < count; ++i, ++index) {
    std::string number = std::to_string(index);
    out.append(number.size() < 4 ? 4 - number.size() : 0, ' ').append(number).append(": ");
    void* frame = frames[static_cast<std::size_t>(i)];
    const auto address = reinterpret_cast<std::uintptr_t>(frame);
    // A return address may lie just past its function's end (a call to a
    // noreturn function is the last instruction), so the symbol is looked up
    // at the call itself.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address - 1), &info) != 0 && info.dli_sname != nullptr) {
      out += demangle(info.dli_sname);
      out += "+" + hex(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
    } else if (info.dli_fname != nullptr) {
      out += info.dli_fname;
      out += "+" + hex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    } else {
      out += hex(address);
    }
    out += '\n';
  }
  return out;
}

// For a handler of a fatal signal: kHeading and the raw frames, one per line,
// straight to `fd`. Allocates nothing once `prepare()` has run.
inline void write_raw(int fd) noexcept {
  std::array<void*, kMaxFrames> frames{};
  const int count = ::backtrace(frames.data(), kMaxFrames);
  if (write_all(fd, kHeading) != 0) {
    return;
  }
  ::backtrace_symbols_fd(frames.data(), count, fd);
}

// The first backtrace() of a process loads the unwinder, which allocates;
// doing it early keeps write_raw() safe inside a signal handler.
inline void prepare() noexcept {
  std::array<void*, 2> frames{};
  (void)::backtrace(frames.data(), static_cast<int>(frames.size()));
}

}  // namespace runner::engine::backtrace
