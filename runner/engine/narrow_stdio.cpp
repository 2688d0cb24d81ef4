// C stdio's narrow output on the runner's stdout and stderr. Those are cookie
// streams shared by every thread, and stdio holds a stream's lock for the
// whole of a call: with capture off, for the write(2) itself, so that
// threads printing at once queued behind each other. For those two streams,
// these definitions format on the calling thread and hand the bytes to
// print_bytes without the stream or its lock; every other stream goes to the
// C library's own functions. What stdio does through the stream still works
// (the _unlocked functions, perror, ...), through the stream's lock.
#undef _FORTIFY_SOURCE  // the fortified inline wrappers would clash with these definitions
// Nor may the C library's inline vprintf and putchar come with its header
// (clang refuses a second definition of them).
#ifndef __NO_INLINE__
#define __NO_INLINE__ 1
#endif
#include "runner/engine/narrow_stdio.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "runner/engine/capture.hpp"
#include "runner/engine/next_symbol.hpp"
#include "runner/engine/standard_streams.hpp"

// The entries of fortified builds (_FORTIFY_SOURCE), which the printing
// functions become there.
extern "C" {
int __vsnprintf_chk(char* out, std::size_t size, int flag, std::size_t out_size, const char* format,
                    va_list args);
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args);
int __fprintf_chk(FILE* stream, int flag, const char* format, ...);
int __vprintf_chk(int flag, const char* format, va_list args);
int __printf_chk(int flag, const char* format, ...);
}

namespace runner::engine {
namespace {

ssize_t write_cookie(void* cookie, const char* data, std::size_t size) {
  if (const int err = print_bytes(*static_cast<const int*>(cookie), std::string_view(data, size))) {
    errno = err;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int fd_of(FILE* stream) {
  return stream == stdout ? STDOUT_FILENO : STDERR_FILENO;
}

// Hands `bytes` to print_bytes; `done` on success, else -1 with errno set.
int printed(FILE* stream, std::string_view bytes, int done) {
  if (const int err = print_bytes(fd_of(stream), bytes)) {
    errno = err;
    return -1;
  }
  return done;
}

// No flag: vsnprintf; a flag: the fortified formatting with that flag (which
// refuses %n in writable formats, as __printf_chk does).
int format_into(char* out, std::size_t size, int flag, const char* format, va_list args) {
  return flag < 0 ? std::vsnprintf(out, size, format, args)
                  : __vsnprintf_chk(out, size, flag, size, format, args);
}

// Formats on the calling thread (on its stack when short), then prints the
// text with one print_bytes; the number of bytes, or -1.
int print_formatted(FILE* stream, int flag, const char* format, va_list args) {
  std::array<char, 512> local;
  va_list again;
  va_copy(again, args);
  const int length = format_into(local.data(), local.size(), flag, format, args);
  if (length < 0 || static_cast<std::size_t>(length) < local.size()) {
    va_end(again);
    return length < 0 ? length
                      : printed(stream, {local.data(), static_cast<std::size_t>(length)}, length);
  }
  const auto size = static_cast<std::size_t>(length) + 1;
  const std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  const int again_length = text ? format_into(text.get(), size, flag, format, again) : -1;
  va_end(again);
  if (!text) {
    errno = ENOMEM;
    return -1;
  }
  if (again_length < 0) {
    return again_length;
  }
  return printed(stream, {text.get(), static_cast<std::size_t>(again_length)}, again_length);
}

// `text` and a line feed, in one piece so that the line goes out whole.
int print_line(FILE* stream, std::string_view text) {
  std::array<char, 512> local;
  std::unique_ptr<char[]> heap;
  char* line = local.data();
  if (text.size() + 1 > local.size()) {
    heap.reset(new (std::nothrow) char[text.size() + 1]);
    if (!heap) {
      errno = ENOMEM;
      return -1;
    }
    line = heap.get();
  }
  std::memcpy(line, text.data(), text.size());
  line[text.size()] = '\n';
  const int done = text.size() < INT_MAX ? static_cast<int>(text.size()) + 1 : INT_MAX;
  return printed(stream, {line, text.size() + 1}, done);
}

}  // namespace

FILE* open_print_stream(const int* fd) noexcept {
  const cookie_io_functions_t functions{nullptr, write_cookie, nullptr, nullptr};
  FILE* stream = ::fopencookie(const_cast<int*>(fd), "w", functions);
  if (stream != nullptr) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
  }
  return stream;
}

}  // namespace runner::engine

using runner::engine::is_capture_stream;

extern "C" {

int vfprintf(FILE* stream, const char* format, va_list args) {
  if (is_capture_stream(stream)) {
    return runner::engine::print_formatted(stream, -1, format, args);
  }
  static const auto next = runner::engine::next_symbol<decltype(&::vfprintf)>("vfprintf");
  return next(stream, format, args);
}

int fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vfprintf(stream, format, args);
  va_end(args);
  return count;
}

int vprintf(const char* format, va_list args) {
  return vfprintf(stdout, format, args);
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vfprintf(stdout, format, args);
  va_end(args);
  return count;
}

int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
  if (is_capture_stream(stream)) {
    return runner::engine::print_formatted(stream, flag, format, args);
  }
  static const auto next =
      runner::engine::next_symbol<decltype(&::__vfprintf_chk)>("__vfprintf_chk");
  return next(stream, flag, format, args);
}

int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = __vfprintf_chk(stream, flag, format, args);
  va_end(args);
  return count;
}

int __vprintf_chk(int flag, const char* format, va_list args) {
  return __vfprintf_chk(stdout, flag, format, args);
}

int __printf_chk(int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = __vfprintf_chk(stdout, flag, format, args);
  va_end(args);
  return count;
}

int fputs(const char* text, FILE* stream) {
  if (is_capture_stream(stream)) {
    return runner::engine::printed(stream, text, 1) < 0 ? EOF : 1;
  }
  static const auto next = runner::engine::next_symbol<decltype(&::fputs)>("fputs");
  return next(text, stream);
}

int puts(const char* text) {
  if (is_capture_stream(stdout)) {
    const int done = runner::engine::print_line(stdout, text);
    return done < 0 ? EOF : done;
  }
  static const auto next = runner::engine::next_symbol<decltype(&::puts)>("puts");
  return next(text);
}

int fputc(int c, FILE* stream) {
  if (is_capture_stream(stream)) {
    const char byte = static_cast<char>(c);
    const int done = static_cast<unsigned char>(byte);
    return runner::engine::printed(stream, std::string_view(&byte, 1), done) < 0 ? EOF : done;
  }
  static const auto next = runner::engine::next_symbol<decltype(&::fputc)>("fputc");
  return next(c, stream);
}

int putc(int c, FILE* stream) {
  return fputc(c, stream);
}

int putchar(int c) {
  return fputc(c, stdout);
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  if (is_capture_stream(stream)) {
    if (size == 0 || count == 0) {
      return 0;
    }
    if (count > SIZE_MAX / size) {
      errno = EOVERFLOW;
      return 0;
    }
    const std::string_view bytes(static_cast<const char*>(data), size * count);
    return runner::engine::printed(stream, bytes, 0) < 0 ? 0 : count;
  }
  static const auto next = runner::engine::next_symbol<decltype(&::fwrite)>("fwrite");
  return next(data, size, count, stream);
}

// Flushing stdout (or every stream) writes out the calling thread's held
// partial line too.
int fflush(FILE* stream) {
  int result = 0;
  if ((stream == nullptr || is_capture_stream(stream)) && runner::engine::flush_printed() != 0) {
    result = EOF;
  }
  static const auto next = runner::engine::next_symbol<decltype(&::fflush)>("fflush");
  const int flushed = next != nullptr ? next(stream) : 0;
  return result != 0 ? result : flushed;
}

}  // extern "C"
