// The descriptor output: line-buffered writes, and pieces handed to writev
// in order, past the system's limit on pieces per call and past short writes.
#include "runner/app/fd_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace runner::testing {
namespace {

// Everything written to a pipe, read on another thread so that large writes
// come back short.
class PipeReader {
 public:
  // The pipe has to exist before the thread starts, since the lambda reads fds_[0] at once.
  // Starting it in the body means got_ is already constructed, although it is declared after
  // reader_.
  PipeReader() {
    EXPECT_EQ(::pipe(fds_), 0);
    reader_ = std::thread([this] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(fds_[0], chunk, sizeof chunk)) > 0;) {
        got_.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  int fd() const { return fds_[1]; }
  // The write end is closed first: while it is open, read waits for more and join would not
  // return. got_ needs no lock because it is read only after the join. Call this once, before
  // destruction, as destroying a joinable std::thread terminates the process.
  std::string finish() {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
    return got_;
  }

 private:
  int fds_[2]{};
  std::thread reader_;
  std::string got_;
};

TEST(FdOutput, PiecesGoOutInOrderAfterWhatIsHeld) {
  struct Case {
    const char* name;
    std::size_t pieces;
    std::size_t piece_size;
  };
  const Case cases[] = {
      {"none", 0, 0},
      {"one_large", 1, 3 << 20},
      {"more_than_a_call_takes", 5000, 3},
      {"empty_and_large_mixed", 1500, 1 << 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeReader pipe;
    std::string want = "held ";
    std::vector<std::string> storage;
    storage.reserve(c.pieces);
    for (std::size_t i = 0; i < c.pieces; ++i) {
      // In the mixed case pieces 0, 3, 6 and so on are empty: 500 of 1500, leaving 1000 pieces of
      // 4096 bytes.
      const std::size_t size =
          (std::string_view(c.name) == "empty_and_large_mixed" && i % 3 == 0) ? 0 : c.piece_size;
      storage.emplace_back(size, static_cast<char>('a' + i % 26));
      want += storage.back();
    }
    // The views point into storage, which must not grow from here on.
    std::vector<std::string_view> pieces(storage.begin(), storage.end());
    {
      // The inner scope ends before finish() closes the descriptor, so the held tail can still be
      // written.
      app::FdOutput out(pipe.fd());
      ASSERT_FALSE(out.write("held "));
      ASSERT_FALSE(out.write_pieces(pieces));
      ASSERT_FALSE(out.write("tail without line feed"));
    }  // flushed when destroyed
    want += "tail without line feed";
    const std::string got = pipe.finish();
    EXPECT_EQ(got.size(), want.size());
    // Compared as a bool so that a mismatch does not print megabytes.
    EXPECT_TRUE(got == want);
  }
}

TEST(FdOutput, ALineWithNothingHeldAndTheFailedDescriptor) {
  PipeReader pipe;
  {
    app::FdOutput out(pipe.fd());
    ASSERT_FALSE(out.write("a\nb"));
    ASSERT_FALSE(out.write("c\n"));
  }
  EXPECT_EQ(pipe.finish(), "a\nbc\n");
  app::FdOutput closed(-1);
  // The line feed matters: text without one could just be held, and no error would show yet.
  const std::string_view pieces[] = {"x", "\n"};
  EXPECT_EQ(closed.write_pieces(pieces), std::error_code(EBADF, std::system_category()));
  EXPECT_EQ(closed.write("y\n"), std::error_code(EBADF, std::system_category()));
}

}  // namespace
}  // namespace runner::testing
