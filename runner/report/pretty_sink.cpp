// The pretty console format: one line per check, coloured outcome words,
// optional exec times coloured against the time thresholds.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runner/report/console_out.hpp"
#include "runner/report/sinks.hpp"
#include "runner/report/text.hpp"

namespace runner {
namespace {

// Checks of unknown kind are measured against fixed limits.
constexpr TimeThresholds kUnknownKindThresholds{Duration{60, 0}, Duration{120, 0}};

class PrettySink final : public ReportSink {
 public:
  PrettySink(ConsoleOut& out, ConsoleConfig config) : out_(out), config_(std::move(config)) {}

  std::error_code on_discovery_start() override { return {}; }

  std::error_code on_check_discovered(const CheckDesc& desc, std::string_view kind_word) override {
    return out_.write_plain(discovered_line(desc, kind_word));
  }

  std::error_code on_discovery_finish(const ListSummary& summary) override {
    if (summary.tests != 0 || summary.benchmarks != 0) {
      if (auto ec = out_.write_plain("\n")) {
        return ec;
      }
    }
    std::string line = std::to_string(summary.tests);
    line.append(summary.tests == 1 ? " test, " : " tests, ");
    line.append(std::to_string(summary.benchmarks));
    line.append(summary.benchmarks == 1 ? " benchmark\n" : " benchmarks\n");
    return out_.write_plain(line);
  }

  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    return out_.write_plain(running_line(total, seed));
  }

  std::error_code on_check_start(const CheckDesc& desc) override {
    // With several threads the head waits for the outcome, so lines of
    // different checks never mix.
    if (config_.multithreaded) {
      return {};
    }
    return out_.write_plain(test_line_head(desc, config_.name_width));
  }

  std::error_code on_time_limit_warning(const CheckDesc& desc) override {
    return out_.write_plain(time_limit_warning_line(desc));
  }

  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view /*output*/,
                            const RunSummary& /*summary*/) override {
    if (config_.multithreaded) {
      if (auto ec = out_.write_plain(test_line_head(desc, config_.name_width))) {
        return ec;
      }
    }
    if (auto ec = write_outcome(desc, outcome)) {
      return ec;
    }
    if (config_.thresholds && exec_time) {
      if (auto ec = write_time(desc, *exec_time)) {
        return ec;
      }
    }
    return out_.write_plain("\n");
  }

  RunVerdict on_run_finish(const RunSummary& summary) override {
    RunVerdict verdict;
    verdict.error = write_finish(summary);
    verdict.success = summary.failed == 0;
    return verdict;
  }

 private:
  std::error_code write_outcome(const CheckDesc& desc, const CheckOutcome& outcome) {
    switch (outcome.kind) {
    case CheckOutcome::Kind::Ok:
      return out_.write_word("ok", kColourOk, config_.colour);
    case CheckOutcome::Kind::Failed:
    case CheckOutcome::Kind::FailedWithMessage:
      return out_.write_word("FAILED", kColourFailed, config_.colour);
    case CheckOutcome::Kind::Ignored:
      if (desc.ignore_message) {
        std::string text = "ignored, ";
        text.append(*desc.ignore_message);
        return out_.write_word(text, kColourIgnored, config_.colour);
      }
      return out_.write_word("ignored", kColourIgnored, config_.colour);
    case CheckOutcome::Kind::Measured: {
      if (auto ec = out_.write_word("bench", kColourBench, config_.colour)) {
        return ec;
      }
      std::string text = ": ";
      text.append(bench_samples_text(outcome.samples));
      return out_.write_plain(text);
    }
    case CheckOutcome::Kind::TimeLimitExceeded:
      return out_.write_word("FAILED (time limit exceeded)", kColourFailed, config_.colour);
    }
    return {};
  }

  const TimeThresholds& thresholds_for(CheckKind kind) const {
    switch (kind) {
    case CheckKind::Unit:
      return config_.thresholds->unit;
    case CheckKind::Integration:
      return config_.thresholds->integration;
    case CheckKind::Doc:
      return config_.thresholds->doc;
    case CheckKind::Unknown:
      return kUnknownKindThresholds;
    }
    return kUnknownKindThresholds;
  }

  std::error_code write_time(const CheckDesc& desc, Duration time) {
    std::string text = " <";
    text.append(secs_three_decimals(time));
    text.append("s>");
    if (!config_.colour) {
      return out_.write_plain(text);
    }
    const TimeThresholds& limits = thresholds_for(desc.check_kind);
    if (time >= limits.critical) {
      return out_.write_coloured(text, kColourFailed);
    }
    if (time >= limits.warn) {
      return out_.write_coloured(text, kColourIgnored);
    }
    return out_.write_plain(text);
  }

  std::error_code write_finish(const RunSummary& summary) {
    if (summary.show_output) {
      if (auto ec = write_section(out_, "successes", summary.successes)) {
        return ec;
      }
    }
    if (summary.failed != 0) {
      if (!summary.failures.empty()) {
        if (auto ec = write_section(out_, "failures", summary.failures)) {
          return ec;
        }
      }
      if (!summary.time_failures.empty()) {
        if (auto ec =
                write_section(out_, "failures (time limit exceeded)", summary.time_failures)) {
          return ec;
        }
      }
    }
    return write_summary_line(out_, config_.colour, summary);
  }

  ConsoleOut& out_;
  ConsoleConfig config_;
};

}  // namespace

std::unique_ptr<ReportSink> make_pretty_sink(ConsoleOut& out, ConsoleConfig config) {
  return std::make_unique<PrettySink>(out, std::move(config));
}

}  // namespace runner
