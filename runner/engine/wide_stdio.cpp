// C stdio's wide output on the capture's stdout and stderr. Those streams
// are cookie streams, which glibc keeps byte-oriented: wprintf on them would
// fail and its text would be lost. For them, these definitions take the wide
// text, encode it as UTF-8 (whatever the locale) and write it through the
// narrow stream, in order with the narrow output; every other stream goes to
// the C library's own functions.
#undef _FORTIFY_SOURCE  // the fortified inline wrappers would clash with these definitions
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "runner/engine/next_symbol.hpp"
#include "runner/engine/standard_streams.hpp"
#include "runner/model/utf8.hpp"

// The entries of fortified builds (_FORTIFY_SOURCE), which the wide printing
// functions become there.
extern "C" {
int __vfwprintf_chk(FILE* stream, int flag, const wchar_t* format, va_list args);
int __fwprintf_chk(FILE* stream, int flag, const wchar_t* format, ...);
int __vwprintf_chk(int flag, const wchar_t* format, va_list args);
int __wprintf_chk(int flag, const wchar_t* format, ...);
}

namespace runner::engine {
namespace {

// Writes `text` to a capture stream as UTF-8; false when that failed.
bool write_wide(FILE* stream, std::wstring_view text) {
  std::string bytes;
  try {
    append_wide_as_utf8(bytes, text);
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

// Formats into a wide memory stream with the C library's own vfwprintf, then
// writes the text out; the number of wide characters, or -1.
int print_wide(FILE* stream, const wchar_t* format, va_list args) {
  static const auto next = runner::engine::next_symbol<decltype(&::vfwprintf)>("vfwprintf");
  wchar_t* text = nullptr;
  std::size_t length = 0;
  FILE* memory = ::open_wmemstream(&text, &length);
  if (memory == nullptr || next == nullptr) {
    if (memory != nullptr) {
      std::fclose(memory);
      std::free(text);
    }
    errno = ENOMEM;
    return -1;
  }
  const int count = next(memory, format, args);
  const bool closed = std::fclose(memory) == 0;
  const bool written = count >= 0 && closed && write_wide(stream, std::wstring_view(text, length));
  std::free(text);
  return written ? count : -1;
}

wint_t put_wide(wchar_t c, FILE* stream) {
  return write_wide(stream, std::wstring_view(&c, 1)) ? static_cast<wint_t>(c) : WEOF;
}

int put_wide_string(const wchar_t* text, FILE* stream) {
  return write_wide(stream, std::wstring_view(text)) ? 0 : -1;
}

}  // namespace
}  // namespace runner::engine

using runner::engine::is_capture_stream;

extern "C" {

int fwide(FILE* stream, int mode) noexcept {
  if (is_capture_stream(stream)) {
    return mode > 0 ? 1 : (mode < 0 ? -1 : 0);  // either orientation works on them
  }
  static const auto next = runner::engine::next_symbol<decltype(&::fwide)>("fwide");
  return next(stream, mode);
}

int vfwprintf(FILE* stream, const wchar_t* format, va_list args) {
  if (is_capture_stream(stream)) {
    return runner::engine::print_wide(stream, format, args);
  }
  static const auto next = runner::engine::next_symbol<decltype(&::vfwprintf)>("vfwprintf");
  return next(stream, format, args);
}

int fwprintf(FILE* stream, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vfwprintf(stream, format, args);
  va_end(args);
  return count;
}

int vwprintf(const wchar_t* format, va_list args) {
  return vfwprintf(stdout, format, args);
}

int wprintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = vfwprintf(stdout, format, args);
  va_end(args);
  return count;
}

int __vfwprintf_chk(FILE* stream, int flag, const wchar_t* format, va_list args) {
  if (is_capture_stream(stream)) {
    return runner::engine::print_wide(stream, format, args);
  }
  static const auto next =
      runner::engine::next_symbol<decltype(&::__vfwprintf_chk)>("__vfwprintf_chk");
  return next(stream, flag, format, args);
}

int __fwprintf_chk(FILE* stream, int flag, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = __vfwprintf_chk(stream, flag, format, args);
  va_end(args);
  return count;
}

int __vwprintf_chk(int flag, const wchar_t* format, va_list args) {
  return __vfwprintf_chk(stdout, flag, format, args);
}

int __wprintf_chk(int flag, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = __vfwprintf_chk(stdout, flag, format, args);
  va_end(args);
  return count;
}

wint_t fputwc(wchar_t c, FILE* stream) {
  if (is_capture_stream(stream)) {
    return runner::engine::put_wide(c, stream);
  }
  static const auto next = runner::engine::next_symbol<decltype(&::fputwc)>("fputwc");
  return next(c, stream);
}

wint_t putwc(wchar_t c, FILE* stream) {
  return fputwc(c, stream);
}

wint_t putwchar(wchar_t c) {
  return fputwc(c, stdout);
}

int fputws(const wchar_t* text, FILE* stream) {
  if (is_capture_stream(stream)) {
    return runner::engine::put_wide_string(text, stream);
  }
  static const auto next = runner::engine::next_symbol<decltype(&::fputws)>("fputws");
  return next(text, stream);
}

// glibc's _unlocked wide calls write into the stream's wide buffers, which a
// byte-oriented capture stream does not have (putwc_unlocked crashed, the
// others failed). They are the locked calls here: stdio's locks are
// recursive, so a caller holding the stream's lock (flockfile) loses nothing.
wint_t fputwc_unlocked(wchar_t c, FILE* stream) {
  return fputwc(c, stream);
}

wint_t putwc_unlocked(wchar_t c, FILE* stream) {
  return fputwc(c, stream);
}

wint_t putwchar_unlocked(wchar_t c) {
  return fputwc(c, stdout);
}

int fputws_unlocked(const wchar_t* text, FILE* stream) {
  return fputws(text, stream);
}

}  // extern "C"
