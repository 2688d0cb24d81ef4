// What a thread prints with nothing capturing it, write by write: standard
// output and error are sequenced-packet sockets here, so that each write(2)
// arrives as a packet of its own and the test sees where every write ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/engine/capture.hpp"
#include "runner/engine/standard_streams.hpp"
#include "tests/engine/plumbing/support.hpp"

namespace {

// Descriptor `fd` is one end of a socket pair while alive; packets() reads
// the writes that reached it.
class PacketRedirect {
 public:
  explicit PacketRedirect(int fd) : ends_(socket_pair()), redirect_(fd, ends_[0]) {}
  PacketRedirect(const PacketRedirect&) = delete;
  PacketRedirect& operator=(const PacketRedirect&) = delete;
  ~PacketRedirect() {
    // The descriptor has to leave the socket before the ends are closed. redirect_ calls restore()
    // once more in its own destructor, where it finds nothing left to do.
    restore();
    for (const int end : ends_) {
      // An end is still -1 if socketpair failed, since the EXPECT in socket_pair() records the
      // failure without stopping the test.
      if (end >= 0) {
        ::close(end);
      }
    }
  }
  void restore() { redirect_.restore(); }
  // Takes the queued packets off the socket, so a second call returns only what was written since
  // the first. It works after restore() too, because the sockets stay open until the destructor.
  std::vector<std::string> packets() const {
    std::vector<std::string> got;
    std::string packet(1 << 16, '\0');
    // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop. ends_[0] stays
    // open all this time, so recv never reports an end of stream as an endless run of zeros. A
    // packet longer than the 65536-byte buffer would be cut; the longest one in these tests is
    // about 5000 bytes.
    for (ssize_t n; (n = ::recv(ends_[1], packet.data(), packet.size(), MSG_DONTWAIT)) >= 0;) {
      got.push_back(packet.substr(0, static_cast<std::size_t>(n)));
    }
    return got;
  }

 private:
  static std::array<int, 2> socket_pair() {
    std::array<int, 2> ends = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
    return ends;
  }
  // Must stay declared before redirect_: members are initialised in this order, and redirect_
  // needs ends_[0] to exist.
  std::array<int, 2> ends_;
  plumbing_test::FdRedirect redirect_;
};

// `bytes` counts the newline, so lines(1, 5000, 'L') is 4999 letters and a '\n'. It must be at
// least 1, as bytes - 1 would wrap around at 0.
std::string lines(std::size_t count, std::size_t bytes, char c) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text.append(bytes - 1, c).push_back('\n');
  }
  return text;
}

// The writes as short text: a run of more than eight equal bytes becomes
// "<count*byte>", so that a failure shows where a write ends.
std::vector<std::string> shown(const std::vector<std::string>& writes) {
  std::vector<std::string> texts;
  for (const std::string& write : writes) {
    std::string text;
    for (std::size_t at = 0; at < write.size();) {
      // find_first_not_of gives npos when the run reaches the end of the write, so min turns that
      // into the size. For 4999 letters and a newline the first run ends at 4999 and is shown as
      // "<4999*L>", and the newline follows as it is.
      const std::size_t end = std::min(write.find_first_not_of(write[at], at), write.size());
      if (end - at > 8) {
        text += "<" + std::to_string(end - at) + "*" + write[at] + ">";
      } else {
        text.append(write, at, end - at);
      }
      at = end;
    }
    texts.push_back(text);
  }
  return texts;
}

// Unlike puts, this adds no newline, so the caller decides whether the text ends in a partial
// line.
void print(const std::string& text, FILE* stream = stdout) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

struct WriteCase {
  std::string_view name;
  std::function<void()> prints;  // on a thread of its own, which then ends
  std::vector<std::string> out;  // the writes to standard output, in order
  std::vector<std::string> err;  // and to standard error
};

TEST(Uncaptured, EachPrintsCompleteLinesGoOutByItsThreadInWholeLineWrites) {
  runner::engine::install_capture();
  // The expected splits are worked out for this value. Of the 100-byte lines, 40 make 4000 bytes
  // and fit, while a 41st would make 4100, so 100 lines go out as 40, 40 and 20.
  static_assert(PIPE_BUF == 4096);
  const std::string long_line = lines(1, 5000, 'L');
  const WriteCase cases[] = {
      {"a line per print, each print one write",
       [] {
         std::cout << "cout\n";
         std::printf("printf %d\n", 1);
         std::puts("puts");
         print("fwrite\n");
       },
       {"cout\n", "printf 1\n", "puts\n", "fwrite\n"},
       {}},
      {"a line printed in pieces goes out once, whole",
       [] {
         std::printf("a");
         std::cout << 'b';
         std::fputs("c", stdout);
         std::putchar('d');
         std::puts("e");
       },
       {"abcde\n"},
       {}},
      {"a print's complete lines in one write, its tail held",
       [] {
         // The "3" has no newline yet and is held; the next print completes it, so "34\n" is one
         // write.
         print("1\n2\n3");
         print("4\n");
       },
       {"1\n2\n", "34\n"},
       {}},
      {"a flush writes the held partial line",
       [] {
         std::printf("printf");
         std::fflush(stdout);
         std::cout << "cout" << std::flush;
         std::fputs("every stream", stdout);
         std::fflush(nullptr);
       },
       {"printf", "cout", "every stream"},
       {}},
      {"the thread's end writes its held partial line", [] { std::cout << "last"; }, {"last"}, {}},
      {"more than PIPE_BUF of lines: writes of whole lines, each as large as fits",
       [] { print(lines(100, 100, 'x')); },
       {lines(40, 100, 'x'), lines(40, 100, 'x'), lines(20, 100, 'x')},
       {}},
      {"a line longer than PIPE_BUF in a write of its own",
       [&long_line] { print("x\n" + long_line + "y\n"); },
       {"x\n", long_line, "y\n"},
       {}},
      {"a held partial line completed past PIPE_BUF: the whole line in one write",
       [] {
         // 3000 bytes without a newline are below the limit and stay held. The second print makes
         // a line of 5001 bytes, which is over the limit but still is not split.
         print(std::string(3000, 'a'));
         print(std::string(2000, 'b') + "\n");
       },
       {std::string(3000, 'a') + std::string(2000, 'b') + "\n"},
       {}},
      {"a partial line longer than PIPE_BUF goes out at once",
       [] {
         // Here the 5000 bytes exceed the limit while the line is still open, so they are not held
         // any longer, and the newline arrives as a write of its own.
         print(std::string(3000, 'a'));
         print(std::string(2000, 'b'));
         print("\n");
       },
       {std::string(3000, 'a') + std::string(2000, 'b'), "\n"},
       {}},
      {"standard error at once; std::cerr flushes std::cout first, as it is tied to it",
       [] {
         // The tie shows in the split: "held" goes out at the insertion into std::cerr, so the
         // newline printed afterwards is a second packet and not the end of "held\n".
         std::cout << "held";
         std::fputs("e", stderr);
         std::fprintf(stderr, "%s\n", "f");
         std::cerr << "g";
         std::cout << "\n";
       },
       {"held", "\n"},
       {"e", "f\n", "g"}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    PacketRedirect out(STDOUT_FILENO);
    PacketRedirect err(STDERR_FILENO);
    // The join returns after the thread has ended, so the partial line written at its end is
    // already in the socket.
    std::thread(c.prints).join();
    // Both descriptors go back before the comparisons, so that a failure message reaches the real
    // output and not the sockets.
    out.restore();
    err.restore();
    EXPECT_EQ(shown(out.packets()), shown(c.out));
    EXPECT_EQ(shown(err.packets()), shown(c.err));
  }
}

// With capture off, a check's held partial line goes out when its scope ends:
// before its result is handed back.
TEST(Uncaptured, TheEndOfACheckWritesItsHeldPartialLine) {
  runner::engine::install_capture();
  PacketRedirect out(STDOUT_FILENO);
  std::vector<std::string> at_scope_end;
  std::thread([&] {
    {
      const runner::engine::CaptureScope scope(std::make_shared<runner::engine::CaptureBuffer>(),
                                               false);
      std::printf("tail");
    }
    // Read on the same thread, after the scope but before the thread ends. Read after the join,
    // the packet could just as well come from the write at the thread's end.
    at_scope_end = out.packets();
  }).join();
  out.restore();
  EXPECT_EQ(at_scope_end, std::vector<std::string>{"tail"});
}

// What the C stdio functions return on the runner's streams, as the C
// library's own would.
TEST(Uncaptured, StdioFunctionsReturnWhatTheCLibraryWould) {
  runner::engine::install_capture();
  PacketRedirect out(STDOUT_FILENO);
  const std::string long_text(2000, 'w');
  struct Returned {
    std::string_view call;
    long got;
    long want;
  };
  std::vector<Returned> returned;
  std::thread([&] {
    // A braced list is evaluated from left to right, so the calls run in the order of the rows and
    // the packets can be compared in that order. The C standard asks only for a non-negative
    // result from puts and fputs; the exact values wanted here are glibc's. fwrite counts items,
    // so six bytes in items of three give 2, and fputc returns its byte as an unsigned value,
    // 0xe9, not a negative one.
    returned = {
        {"printf", std::printf("%s %d\n", "n", 42), 5},
        {"printf, longer than its stack buffer", std::printf("%s\n", long_text.c_str()), 2001},
        {"fprintf", std::fprintf(stdout, "%c\n", 'f'), 2},
        {"puts", std::puts("puts"), 5},
        {"puts, longer than its stack buffer", std::puts(long_text.c_str()), 2001},
        {"fputs", std::fputs("fputs\n", stdout), 1},
        {"fputc", std::fputc(0xe9, stdout), 0xe9},
        {"putchar", std::putchar('\n'), '\n'},
        {"fwrite", static_cast<long>(std::fwrite("ab\ncd\n", 3, 2, stdout)), 2},
        {"fwrite of nothing", static_cast<long>(std::fwrite("x", 0, 5, stdout)), 0},
        {"fflush", std::fflush(stdout), 0},
    };
  }).join();
  out.restore();
  for (const Returned& r : returned) {
    EXPECT_EQ(r.got, r.want) << r.call;
  }
  // fputc's byte is held until putchar ends the line, so the two calls share one packet. The two
  // lines of "ab\ncd\n" come from one call and stay together, and neither the empty fwrite nor the
  // fflush with nothing held adds a packet.
  EXPECT_EQ(shown(out.packets()), shown({"n 42\n", long_text + "\n", "f\n", "puts\n",
                                         long_text + "\n", "fputs\n", "\xe9\n", "ab\ncd\n"}));
}

}  // namespace
