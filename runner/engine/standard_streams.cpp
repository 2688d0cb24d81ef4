// The standard streams taken over: print stream buffers (capture.hpp) in
// place of those of the C++ streams, narrow and wide, and print streams
// (narrow_stdio.hpp) in place of C stdio's stdout and stderr.
#include "runner/engine/standard_streams.hpp"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "runner/engine/capture.hpp"
#include "runner/engine/narrow_stdio.hpp"
#include "runner/model/utf8.hpp"

namespace runner::engine {
namespace {

// Stands in for the buffer of std::wcout, std::wcerr and std::wclog: the text
// goes on as UTF-8, whatever the locale, through the narrow stream's buffer
// (new_print_streambuf), so that it is captured (or written out) in order
// with it.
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

}  // namespace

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
    std::streambuf* out = new_print_streambuf(STDOUT_FILENO);
    std::streambuf* err = new_print_streambuf(STDERR_FILENO);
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

}  // namespace runner::engine
