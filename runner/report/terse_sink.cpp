// The terse console format: one character per passing or ignored check,
// a progress mark every 87 characters, a line per failure.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runner/report/console_out.hpp"
#include "runner/report/console_sink.hpp"
#include "runner/report/sinks.hpp"
#include "runner/report/text.hpp"

namespace runner::report {
namespace {

// A progress mark follows the character that brings the column to this.
constexpr std::size_t kQuietWidth = 88;

// Results share lines, so the sink carries state between events: column_ is the number of
// characters on the current line and results_written_ the number of results shown so far.
// on_run_start must come first, because the progress marks and the closing note read total_.
class TerseSink final : public ConsoleSink {
 public:
  using ConsoleSink::ConsoleSink;

  std::error_code on_discovery_finish(const ListSummary& /*summary*/) override { return {}; }

  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    total_ = total;
    return out().write_plain(running_line(total, seed));
  }

  std::error_code on_check_start(const CheckDesc& desc) override {
    // With one thread this head starts the line that bench_line later completes. Checks without
    // name padding get none, since their result is a single character or a failure line that names
    // the check itself.
    if (config().multithreaded || !desc.pad_name) {
      return {};
    }
    return out().write_plain(test_line_head(desc, config().name_width));
  }

  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& /*exec_time*/,
                            std::string_view /*output*/, const RunSummary& /*summary*/) override {
    switch (outcome.kind) {
    case CheckOutcome::Kind::Ok:
      return short_result(".", kColourOk);
    case CheckOutcome::Kind::Ignored:
      return short_result("i", kColourIgnored);
    case CheckOutcome::Kind::Failed:
    case CheckOutcome::Kind::FailedWithMessage:
    case CheckOutcome::Kind::TimeLimitExceeded:
      return failure_line(desc);
    case CheckOutcome::Kind::Measured:
      return bench_line(desc, outcome.samples);
    }
    return {};
  }

 private:
  // Ends the current line with the count so far, such as " 87/200", and starts the column again at
  // zero.
  std::error_code progress_mark() {
    std::string mark = " ";
    mark.append(std::to_string(results_written_));
    mark.push_back('/');
    mark.append(std::to_string(total_));
    mark.push_back('\n');
    column_ = 0;
    return out().write_plain(mark);
  }

  std::error_code short_result(std::string_view mark, Colour colour) {
    if (auto ec = out().write_word(mark, colour, config().colour)) {
      return ec;
    }
    // Counted before the test below, so that a mark includes the character just written.
    ++results_written_;
    ++column_;
    // The 87th character brings column_ to 87, and 87 % 88 is 87, so the mark follows it.
    // progress_mark resets the column, so the next mark on a full line comes 87 characters later.
    if (column_ % kQuietWidth == kQuietWidth - 1) {
      return progress_mark();
    }
    return {};
  }

  std::error_code failure_line(const CheckDesc& desc) {
    // A line of characters in progress is closed first, so the failure starts on its own line. The
    // mark does not count the failure yet: three passes and then a failure in a run of 10 give
    // "... 3/10", then "name --- FAILED".
    if (column_ != 0) {
      if (auto ec = progress_mark()) {
        return ec;
      }
    }
    ++results_written_;
    std::string head(desc.name);
    head.append(" --- ");
    if (auto ec = out().write_plain(head)) {
      return ec;
    }
    if (auto ec = out().write_word("FAILED", kColourFailed, config().colour)) {
      return ec;
    }
    return out().write_plain("\n");
  }

  std::error_code bench_line(const CheckDesc& desc, const BenchSamples& samples) {
    // With several threads on_check_start wrote nothing, so the head is written here, together
    // with its result.
    if (config().multithreaded) {
      if (auto ec = out().write_plain(test_line_head(desc, config().name_width))) {
        return ec;
      }
    }
    if (auto ec = out().write_word("bench", kColourBench, config().colour)) {
      return ec;
    }
    std::string text = ": ";
    text.append(bench_samples_text(samples));
    text.push_back('\n');
    return out().write_plain(text);
  }

  std::error_code write_finish(const RunSummary& summary) override {
    // Time-limit failures have no section here: they show in the counters
    // and their failure lines only.
    if (summary.failed != 0) {
      if (auto ec = write_section(out(), "failures", summary.failures)) {
        return ec;
      }
    }
    if (auto ec = write_summary_line(out(), config().colour, summary)) {
      return ec;
    }
    // A run of a single ignored check would otherwise show just an "i", with its reason nowhere.
    // The note needs all three conditions: one check in the run, that check ignored, and a message
    // given.
    if (total_ == 1 && summary.ignores.size() == 1 && summary.ignores.front().desc.ignore_message) {
      const CheckDesc& only = summary.ignores.front().desc;
      std::string note = "test: ";
      note.append(only.name);
      note.append(", ignore_message: ");
      note.append(*only.ignore_message);
      note.append("\n\n");
      return out().write_plain(note);
    }
    return {};
  }

  std::size_t results_written_ = 0;
  std::size_t column_ = 0;
  // Taken from on_run_start; the right-hand number of a progress mark.
  std::size_t total_ = 0;
};

}  // namespace

std::unique_ptr<ReportSink> make_terse_sink(ConsoleOut& out, ConsoleConfig config) {
  return std::make_unique<TerseSink>(out, std::move(config));
}

}  // namespace runner::report
