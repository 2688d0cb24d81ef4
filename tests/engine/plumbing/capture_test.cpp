// Capture: every printing facility lands in the calling thread's buffer,
// threads never mix, started threads inherit, uncaptured bytes keep their
// order on the real descriptors.
#include "runner/engine/capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cwchar>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "runner/engine/notice.hpp"
#include "runner/engine/standard_streams.hpp"
#include "tests/engine/plumbing/support.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using runner::engine::CaptureBuffer;
using runner::engine::CaptureScope;

// Mixes C stdio with C++ streams, and output with error output, to show that one buffer keeps them
// all in the order of the calls. The C streams are not flushed here, so their bytes must arrive
// without it.
TEST(Capture, EveryFacilityLandsInTheBuffer) {
  plumbing_test::install_capture_and_use_up_first_notice();
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    const CaptureScope scope(buffer);
    std::printf("printf %d\n", 1);
    std::puts("puts");
    std::fputs("fputs\n", stdout);
    // Leaves its line open, so the next write continues it and the expected text reads "cfwrite".
    std::putchar('c');
    std::fwrite("fwrite\n", 1, 7, stdout);
    std::fprintf(stderr, "fprintf %s\n", "stderr");
    std::fputs("fputs stderr\n", stderr);
    std::cout << "cout " << 2 << '\n';
    std::cout.write("write\n", 6);
    std::cerr << "cerr " << 3.5 << std::endl;
    std::clog << "clog\n";
    std::cout.flush();
    runner::engine::write_failure_notice("noticed", std::nullopt);
  }
  EXPECT_EQ(buffer->contents(),
            "printf 1\nputs\nfputs\ncfwrite\nfprintf stderr\nfputs stderr\ncout 2\nwrite\n"
            "cerr 3.5\nclog\n" +
                plumbing_test::later_notice("noticed"));
}

// Wide text reaches the buffer as UTF-8 whatever the locale, one to four
// bytes per character; a value that is no character becomes U+FFFD.
TEST(Capture, WideTextIsEncodedAsUtf8) {
  runner::engine::install_capture();
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  // The characters sit on the edges of each length: U+07FF is the last with two bytes, U+0800 the
  // first with three, U+FFFF the last with three, U+10000 the first with four. The last case is
  // built from numbers, because 0xD800 is a surrogate and 0x110000 lies past the last code point,
  // so each turns into EF BF BD.
  const Case cases[] = {
      {L"ascii", "ascii"},
      {L"\u00e9\u07ff", "\xC3\xA9\xDF\xBF"},
      {L"\u0800\uffff", "\xE0\xA0\x80\xEF\xBF\xBF"},
      {L"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {std::wstring{static_cast<wchar_t>(0xD800), L'x', static_cast<wchar_t>(0x110000)},
       "\xEF\xBF\xBDx\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto buffer = std::make_shared<CaptureBuffer>();
    {
      const CaptureScope scope(buffer);
      std::wcout << c.wide;
      std::fputws(c.wide.c_str(), stderr);
    }
    // The text is expected twice, once from std::wcout and once from stderr.
    EXPECT_EQ(buffer->contents(), c.utf8 + c.utf8);
  }
}

TEST(Capture, ScopesNestAndRestore) {
  runner::engine::install_capture();
  auto outer = std::make_shared<CaptureBuffer>();
  auto inner = std::make_shared<CaptureBuffer>();
  {
    const CaptureScope outer_scope(outer);
    std::printf("outer 1\n");
    {
      const CaptureScope inner_scope(inner);
      std::cout << "inner\n";
    }
    // Printed after the inner scope has ended: its end must bring back the outer buffer, not
    // switch capturing off.
    std::cerr << "outer 2\n";
  }
  EXPECT_EQ(outer->contents(), "outer 1\nouter 2\n");
  EXPECT_EQ(inner->contents(), "inner\n");
}

// Points descriptor `fd` at a fresh file in a private folder while alive;
// `text()` gives what was written to it.
class Redirect {
 public:
  // The members are built in the order of their declaration, and that order matters: the folder
  // must exist before the file is opened in it, and the file must be open before `fd` is pointed
  // at it.
  explicit Redirect(int fd)
      : file_(::open(dir_.file("redirect").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)),
        redirect_(fd, file_) {}
  // A copy would close the same descriptor a second time.
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  // Puts `fd` back before the file behind it is closed. A test may have called restore() already,
  // so FdRedirect::restore() has to bear being called again.
  ~Redirect() {
    restore();
    ::close(file_);
  }
  void restore() { redirect_.restore(); }
  std::string text() const {
    std::string out;
    char chunk[4096];
    ssize_t n = 0;
    off_t at = 0;
    // pread takes its own offset, so reading from the start does not move the file offset, which
    // duplicated descriptors share with file_. The loop ends at the end of the file or on an
    // error.
    while ((n = ::pread(file_, chunk, sizeof chunk, at)) > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  test_support::TempDir dir_{"redirect"};
  int file_;
  plumbing_test::FdRedirect redirect_;
};

TEST(Capture, UncapturedBytesReachTheDescriptorsInOrder) {
  runner::engine::install_capture();
  std::string out;
  std::string err;
  {
    Redirect out_file(STDOUT_FILENO);
    Redirect err_file(STDERR_FILENO);
    // No scope is open, so the bytes must pass through to the descriptors. The C and C++ calls
    // alternate within one line: a separate buffer in either library would show up as a changed
    // order.
    std::cout << "a";
    std::printf("b");
    std::cout << "c\n";
    std::fputs("d", stdout);
    std::puts("e");
    std::cerr << "1";
    std::fprintf(stderr, "2");
    std::clog << "3";
    std::fputs("4\n", stderr);
    // Both descriptors are restored before the expectations, so what gtest prints goes to the real
    // output again.
    out_file.restore();
    err_file.restore();
    out = out_file.text();
    err = err_file.text();
  }
  EXPECT_EQ(out, "abc\nde\n");
  EXPECT_EQ(err, "1234\n");
}

TEST(Capture, TwoCapturingThreadsNeverMix) {
  runner::engine::install_capture();
  constexpr int kLines = 3000;
  // Lets both threads begin printing together once their scopes are open; otherwise the first
  // could be done before the second starts.
  std::barrier start(2);
  auto print_lines = [&](const std::shared_ptr<CaptureBuffer>& buffer, const char* tag) {
    const CaptureScope scope(buffer);
    start.arrive_and_wait();
    for (int i = 0; i < kLines; ++i) {
      // Rotates through four ways to print. The stream cases write a line in several pieces, so
      // output from the other thread could also split a line and be noticed.
      switch (i % 4) {
      case 0:
        std::printf("%s %d\n", tag, i);
        break;
      case 1:
        std::cout << tag << ' ' << i << '\n';
        break;
      case 2:
        std::fprintf(stderr, "%s %d\n", tag, i);
        break;
      default:
        std::cerr << tag << ' ' << i << '\n';
        break;
      }
    }
  };
  auto left = std::make_shared<CaptureBuffer>();
  auto right = std::make_shared<CaptureBuffer>();
  std::thread a(print_lines, left, "left");
  std::thread b(print_lines, right, "right");
  a.join();
  b.join();
  std::string want_left;
  std::string want_right;
  // Which facility printed a line leaves no trace in its text, so the expected text is a plain
  // count from 0 to 2999.
  for (int i = 0; i < kLines; ++i) {
    want_left += "left " + std::to_string(i) + "\n";
    want_right += "right " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(left->contents(), want_left);
  EXPECT_EQ(right->contents(), want_right);
}

// Has the signature that pthread_create wants, and std::thread can call it too. It opens no scope,
// so its output is captured only if the thread inherited the buffer.
void* print_from_raw_thread(void*) {
  std::printf("child printf\n");
  std::cout << "child cout\n";
  return nullptr;
}

// start_and_join must wait for its threads, because the buffer is compared right after it returns.
struct StartCase {
  std::string_view name;
  void (*start_and_join)();
};

const StartCase kStartCases[] = {
    {"std_thread", [] { std::thread(print_from_raw_thread, nullptr).join(); }},
    {"raw_pthread_create",
     [] {
       pthread_t thread{};
       // A failed assertion leaves just this lambda. The test then goes on and also fails on the
       // missing child lines.
       ASSERT_EQ(::pthread_create(&thread, nullptr, print_from_raw_thread, nullptr), 0);
       ::pthread_join(thread, nullptr);
     }},
    {"thread_started_by_a_started_thread",
     [] { std::thread([] { std::thread(print_from_raw_thread, nullptr).join(); }).join(); }},
};

TEST(Capture, StartedThreadsInheritTheCapture) {
  runner::engine::install_capture();
  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<CaptureBuffer>();
    {
      const CaptureScope scope(buffer);
      std::printf("parent\n");
      c.start_and_join();
    }
    // In the third case the middle thread prints nothing itself, so the capture must be handed on
    // from thread to thread, not just to threads started by the one with the scope.
    EXPECT_EQ(buffer->contents(), "parent\nchild printf\nchild cout\n");
  }
}

TEST(Capture, StartedThreadMayOutliveTheCheck) {
  runner::engine::install_capture();
  // Observes the buffer without keeping it alive, which a second shared_ptr would do.
  std::weak_ptr<CaptureBuffer> watch;
  std::barrier scope_ended(2);
  std::thread late;
  {
    auto buffer = std::make_shared<CaptureBuffer>();
    watch = buffer;
    // The reference is moved into the scope, so the test holds none of its own while the thread
    // prints.
    const CaptureScope scope(std::move(buffer));
    late = std::thread([&] {
      // Holds the thread back until the scope has ended, so all its output is written after that.
      scope_ended.arrive_and_wait();
      for (int i = 0; i < 1000; ++i) {
        std::printf("late %d\n", i);
        std::cout << "later " << i << '\n';
      }
    });
  }
  // The check's scope and its own reference are gone; only the started
  // thread keeps the buffer.
  EXPECT_FALSE(watch.expired());
  scope_ended.arrive_and_wait();
  late.join();
  // The thread's share of the buffer must be released by the time join() returns, or the buffer
  // would leak.
  EXPECT_TRUE(watch.expired());
}

TEST(Capture, HundredMegabytesAreCapturedWhole) {
  runner::engine::install_capture();
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::size_t kChunks = 100;
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    const CaptureScope scope(buffer);
    std::string chunk(kChunk, ' ');
    for (std::size_t i = 0; i < kChunks; ++i) {
      // Chunk i consists of one letter, 'a' + i % 26, so neighbouring chunks differ and their
      // borders can be found again.
      chunk.assign(kChunk, static_cast<char>('a' + i % 26));
      if (i % 2 == 0) {
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
      } else {
        std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
  }
  const std::string got = buffer->contents();
  ASSERT_EQ(got.size(), kChunk * kChunks);
  for (std::size_t i = 0; i < kChunks; ++i) {
    SCOPED_TRACE(i);
    // The search starts where chunk i begins and must first meet another letter exactly where the
    // next chunk begins: for i = 0 at 1,048,576. A lost, added or misplaced byte would move that
    // border. The last chunk has no successor, so nothing may be found.
    ASSERT_EQ(got.find_first_not_of(static_cast<char>('a' + i % 26), i * kChunk),
              i + 1 == kChunks ? std::string::npos : (i + 1) * kChunk);
  }
}

// A check's thread and a thread it started take turns without either one
// ending: the bytes keep the order in which they were printed.
TEST(Capture, TurnsBetweenStartedThreadAndCheckKeepTheirOrder) {
  runner::engine::install_capture();
  auto buffer = std::make_shared<CaptureBuffer>();
  {
    const CaptureScope scope(buffer);
    // Both sides pass it three times: the parent lets the child print, the child reports that it
    // has, and the parent lets it end.
    std::barrier turn(2);
    std::printf("parent 1\n");
    std::thread child([&] {
      turn.arrive_and_wait();
      std::cout << "child\n";
      turn.arrive_and_wait();
      // Keeps the child alive while the parent prints its third line, so the order cannot come
      // from output collected when a thread ends.
      turn.arrive_and_wait();
    });
    std::cout << "parent 2\n";
    turn.arrive_and_wait();
    turn.arrive_and_wait();
    std::printf("parent 3\n");
    turn.arrive_and_wait();
    child.join();
  }
  EXPECT_EQ(buffer->contents(), "parent 1\nparent 2\nchild\nparent 3\n");
}

// take() hands over every byte in order, whatever the size, and empties the
// buffer.
TEST(CaptureBuffer, TakeHandsOverEverythingOnce) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The sizes lie on both sides of 1 MiB and past three of them, and include an empty buffer, for
  // which the filling loop does not run.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{10}, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 5}) {
    SCOPED_TRACE(size);
    CaptureBuffer buffer;
    std::string want;
    for (std::size_t i = 0; want.size() < size; ++i) {
      // The pieces grow from 1,000 to 601,000 bytes and then start again, so they do not line up
      // with a whole MiB. The last one is cut to what is missing: for size 10 there is a single
      // piece of 10 bytes.
      const std::size_t n = std::min<std::size_t>(size - want.size(), 1000 + i % 7 * 100'000);
      const std::string piece(n, static_cast<char>('a' + i % 26));
      buffer.append(piece);
      want += piece;
    }
    const std::string got = buffer.take();
    EXPECT_EQ(got.size(), want.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(got == want);
    // Bounds the memory a kept result holds: at most a quarter more than its size, plus 32 bytes
    // that leave room for the minimum capacity of short strings.
    EXPECT_LE(got.capacity(), got.size() + got.size() / 4 + 32);
    EXPECT_EQ(buffer.take(), "");
    buffer.append("again");
    // A buffer that was taken must still accept new bytes.
    EXPECT_EQ(buffer.contents(), "again");
  }
}

// While a started thread still holds the capture, take() copies: that
// thread's capture keeps the check's bytes. Once it has let go, take() moves
// the bytes out.
TEST(CaptureBuffer, TakeCopiesOnlyWhileAStartedThreadSharesTheBuffer) {
  runner::engine::install_capture();
  auto buffer = std::make_shared<CaptureBuffer>();
  std::barrier taken(2);
  std::thread started;
  {
    const CaptureScope scope(buffer);
    std::printf("the check's line\n");
    started = std::thread([&] {
      // The thread waits here with its share of the capture, so the first take() below happens
      // while the buffer is shared.
      taken.arrive_and_wait();
      std::printf("the thread's line\n");
    });
  }
  EXPECT_EQ(buffer->take(), "the check's line\n");
  taken.arrive_and_wait();
  started.join();
  // The check's line comes back a second time because the first take() left it in the buffer. Now
  // the thread has ended and the buffer is emptied.
  EXPECT_EQ(buffer->take(), "the check's line\nthe thread's line\n");
  EXPECT_EQ(buffer->contents(), "");
}

TEST(CaptureBuffer, WritesToADescriptorWhileDying) {
  CaptureBuffer buffer;
  buffer.append("captured ");
  // The length is given because the NUL would otherwise end the text after "with".
  buffer.append(std::string("with\0nul\n", 9));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The 18 bytes fit into the pipe, so writing them does not block although nobody reads yet.
  buffer.write_to_fd_while_dying(fds[1]);
  ::close(fds[1]);
  std::string got;
  char chunk[64];
  // Ends when read returns 0, which needs the write end to be closed first; with it open the loop
  // would wait for more.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
    got.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  EXPECT_EQ(got, std::string("captured with\0nul\n", 18));
  // Writing to the descriptor does not take the bytes out of the buffer, unlike take().
  EXPECT_EQ(buffer.contents(), got);
}

}  // namespace
