// The pretty console format: one line per check, coloured outcome words,
// optional exec times coloured against the time thresholds.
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

// Checks of unknown kind are measured against fixed limits.
constexpr TimeThresholds kUnknownKindThresholds{Duration{60, 0}, Duration{120, 0}};

// A result line is put together from separate writes: the head ("test name ... "), the outcome
// word, an optional time and the line feed. With one thread the head comes from on_check_start and
// the rest from on_result, so the two calls for a check must follow each other with no other
// output between them.
class PrettySink final : public ConsoleSink {
 public:
  using ConsoleSink::ConsoleSink;

  std::error_code on_discovery_finish(const ListSummary& summary) override {
    // The blank line sets the counts apart from the listed names, so an empty listing goes without
    // it and gives just "0 tests, 0 benchmarks".
    if (summary.tests != 0 || summary.benchmarks != 0) {
      if (auto ec = out().write_plain("\n")) {
        return ec;
      }
    }
    std::string line = std::to_string(summary.tests);
    line.append(summary.tests == 1 ? " test, " : " tests, ");
    line.append(std::to_string(summary.benchmarks));
    line.append(summary.benchmarks == 1 ? " benchmark\n" : " benchmarks\n");
    return out().write_plain(line);
  }

  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    return out().write_plain(running_line(total, seed));
  }

  std::error_code on_check_start(const CheckDesc& desc) override {
    // With several threads the head waits for the outcome, so lines of
    // different checks never mix.
    if (config().multithreaded) {
      return {};
    }
    return out().write_plain(test_line_head(desc, config().name_width));
  }

  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view /*output*/,
                            const RunSummary& /*summary*/) override {
    // The counterpart of the test in on_check_start: the two conditions must stay opposite, or a
    // head would be written twice or not at all.
    if (config().multithreaded) {
      if (auto ec = out().write_plain(test_line_head(desc, config().name_width))) {
        return ec;
      }
    }
    if (auto ec = write_outcome(desc, outcome)) {
      return ec;
    }
    // This test also guards thresholds_for, which dereferences the optional thresholds without
    // checking it again.
    if (config().thresholds && exec_time) {
      if (auto ec = write_time(desc, *exec_time)) {
        return ec;
      }
    }
    return out().write_plain("\n");
  }

 private:
  std::error_code write_outcome(const CheckDesc& desc, const CheckOutcome& outcome) {
    switch (outcome.kind) {
    case CheckOutcome::Kind::Ok:
      return out().write_word("ok", kColourOk, config().colour);
    case CheckOutcome::Kind::Failed:
    case CheckOutcome::Kind::FailedWithMessage:
      return out().write_word("FAILED", kColourFailed, config().colour);
    case CheckOutcome::Kind::Ignored:
      // The reason is part of the coloured word: a message "slow" gives "ignored, slow" in one
      // colour.
      if (desc.ignore_message) {
        std::string text = "ignored, ";
        text.append(*desc.ignore_message);
        return out().write_word(text, kColourIgnored, config().colour);
      }
      return out().write_word("ignored", kColourIgnored, config().colour);
    case CheckOutcome::Kind::Measured: {
      // Only the word is coloured; the figures follow as plain text.
      if (auto ec = out().write_word("bench", kColourBench, config().colour)) {
        return ec;
      }
      std::string text = ": ";
      text.append(bench_samples_text(outcome.samples));
      return out().write_plain(text);
    }
    case CheckOutcome::Kind::TimeLimitExceeded:
      return out().write_word("FAILED (time limit exceeded)", kColourFailed, config().colour);
    }
    return {};
  }

  // Needs config().thresholds to be set for the three known kinds. The result refers either to the
  // sink's configuration or to the constant above, so nothing is copied.
  const TimeThresholds& thresholds_for(CheckKind kind) const {
    switch (kind) {
    case CheckKind::Unit:
      return config().thresholds->unit;
    case CheckKind::Integration:
      return config().thresholds->integration;
    case CheckKind::Doc:
      return config().thresholds->doc;
    case CheckKind::Unknown:
      return kUnknownKindThresholds;
    }
    return kUnknownKindThresholds;
  }

  // Writes the time with a leading space, so one and a half seconds give " <1.500s>" right after
  // the outcome word. Without colour the limits are not consulted at all.
  std::error_code write_time(const CheckDesc& desc, Duration time) {
    std::string text = " <";
    text.append(secs_three_decimals(time));
    text.append("s>");
    if (!config().colour) {
      return out().write_plain(text);
    }
    const TimeThresholds& limits = thresholds_for(desc.check_kind);
    // Both limits are inclusive, and the critical one is tested first because a time that reaches
    // it normally passes the warning limit too and would otherwise get the milder colour.
    if (time >= limits.critical) {
      return out().write_coloured(text, kColourFailed);
    }
    if (time >= limits.warn) {
      return out().write_coloured(text, kColourIgnored);
    }
    return out().write_plain(text);
  }

  std::error_code write_finish(const RunSummary& summary) override {
    if (summary.failed != 0) {
      // write_section prints its title twice even for an empty list, so each section is skipped
      // when it has no entries: a run with time-limit failures alone shows only the second
      // section.
      if (!summary.failures.empty()) {
        if (auto ec = write_section(out(), "failures", summary.failures)) {
          return ec;
        }
      }
      if (!summary.time_failures.empty()) {
        if (auto ec =
                write_section(out(), "failures (time limit exceeded)", summary.time_failures)) {
          return ec;
        }
      }
    }
    return write_summary_line(out(), config().colour, summary);
  }
};

}  // namespace

std::unique_ptr<ReportSink> make_pretty_sink(ConsoleOut& out, ConsoleConfig config) {
  return std::make_unique<PrettySink>(out, std::move(config));
}

}  // namespace runner::report
