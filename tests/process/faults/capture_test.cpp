// A check that prints 100 MB: its whole output reaches the report, byte for
// byte, and the process's memory stays within a small multiple of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/fixture_text.hpp"
#include "tests/process/faults/report_text.hpp"

namespace faults {
namespace {

const std::string kFixture = FAULTS_FIXTURE_PATH;

// Splits a report as it streams in: the text before `marker`, the next
// kBigOutputBytes bytes compared with the big output as they arrive, and the
// text after them. Keeps only the head and the tail (its first megabyte).
class BigOutputReader {
 public:
  explicit BigOutputReader(std::string marker) : marker_(std::move(marker)) {}

  void take(std::string_view piece) {
    if (state_ == State::Head) {
      head_ += piece;
      const std::size_t at = head_.find(marker_);
      if (at == std::string::npos) {
        return;
      }
      const std::string rest = head_.substr(at + marker_.size());
      head_.resize(at + marker_.size());
      state_ = State::Payload;
      take_rest(rest);
      return;
    }
    take_rest(piece);
  }

  const std::string& head() const { return head_; }
  const std::string& tail() const { return tail_; }
  std::size_t matched() const { return matched_; }

 private:
  enum class State { Head, Payload, Tail };

  void take_rest(std::string_view piece) {
    while (state_ == State::Payload && !piece.empty()) {
      if (line_at_ == line_.size()) {
        line_ = big_output_line(line_index_++);
        line_at_ = 0;
      }
      const std::size_t n = std::min(piece.size(), line_.size() - line_at_);
      if (piece.substr(0, n) != std::string_view(line_).substr(line_at_, n)) {
        state_ = State::Tail;  // a wrong byte: the rest shows in the tail
        break;
      }
      matched_ += n;
      line_at_ += n;
      piece.remove_prefix(n);
      if (matched_ == kBigOutputBytes) {
        state_ = State::Tail;
      }
    }
    if (state_ == State::Tail && tail_.size() < kMaxTail) {
      tail_ += piece.substr(0, kMaxTail - tail_.size());
    }
  }

  static constexpr std::size_t kMaxTail = 1 << 20;
  std::string marker_;
  State state_ = State::Head;
  std::string head_;
  std::string tail_;
  std::size_t matched_ = 0;
  std::string line_;
  std::size_t line_at_ = 0;
  std::size_t line_index_ = 0;
};

// Peak resident memory of the child, as a multiple of the output's size. The
// capture buffer itself is one copy and may hold up to twice that while it
// grows; the finished check's record, the run's list of results and the
// report's output block are one copy each. Six copies leave room for those
// and for allocator slack, yet fail a runner that copies the output per
// piece written or per event.
constexpr std::size_t kMaxCopies = 6;

// AddressSanitizer keeps freed blocks in a quarantine (256 MB by default),
// which the child is told to skip so that its peak stays comparable.
// ThreadSanitizer's shadow memory multiplies every byte: no bound there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMemoryComparable = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMemoryComparable = false;
#else
constexpr bool kMemoryComparable = true;
#endif
#else
constexpr bool kMemoryComparable = true;
#endif

TEST(FaultsBigOutput, CapturedWholeWithBoundedMemory) {
  struct Case {
    std::string check;
    std::vector<std::string> args;
    int status;
    std::string word;
    std::string section;
    std::string after_payload;  // what the check wrote after the big output
  };
  const Case cases[] = {
      {"big::prints_then_fails",
       {},
       101,
       "FAILED",
       "failures",
       "\nthread 'big::prints_then_fails' (TID) panicked at "
       "tests/process/faults/faults_fixture.cpp:L:C:\n"
       "printed it all\n" +
           kNote},
      {"big::prints_then_passes", {"--show-output"}, 0, "ok", "successes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    const std::string marker = "---- " + c.check + " stdout ----\n";
    BigOutputReader reader(marker);
    ChildLaunch launch;
    launch.path = kFixture;
    launch.args = {"faults_fixture", "--exact", c.check, "--test-threads", "1"};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    const char* asan = std::getenv("ASAN_OPTIONS");
    launch.env = base_env(
        {"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0"});
    launch.limit = std::chrono::seconds(120);
    launch.on_stdout = [&reader](std::string_view piece) { reader.take(piece); };
    const ChildEnd child = run_child(launch);

    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.exit_status, c.status);
    EXPECT_EQ(child.err, "");
    EXPECT_EQ(reader.head(), "\nrunning 1 test\ntest " + c.check + " ... " + c.word + "\n\n" +
                                 c.section + ":\n\n" + marker);
    EXPECT_EQ(reader.matched(), kBigOutputBytes)
        << "bytes of the output before the first wrong one";
    EXPECT_EQ(masked(reader.tail()),
              c.after_payload + "\n\n" + c.section + ":\n    " + c.check + "\n\ntest result: " +
                  (c.status == 0 ? "ok. 1 passed; 0 failed" : "FAILED. 0 passed; 1 failed") +
                  "; 0 ignored; 0 measured; " + std::to_string(kTableSize - 1) +
                  " filtered out; finished in X.XXs\n\n");
    const std::size_t peak = static_cast<std::size_t>(child.max_rss_kib) * 1024;
    std::cout << "[ figure   ] " << c.check << ": peak RSS " << peak / 1000000 << " MB for "
              << kBigOutputBytes / 1000000 << " MB of output ("
              << static_cast<double>(peak) / static_cast<double>(kBigOutputBytes) << "x)\n";
    if (kMemoryComparable) {
      EXPECT_LT(peak, kMaxCopies * kBigOutputBytes);
    }
  }
}

}  // namespace
}  // namespace faults
