// The JSON event stream: one line per sink operation, for other programs to
// read while the run goes on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runner/report/markup.hpp"
#include "runner/report/sinks.hpp"

namespace runner::report {
namespace {

// Builds one event line: "{ ", the pairs separated by ", ", " }\n".
class EventLine {
 public:
  // The opening brace is written here and the closing one in finish(), so the line is not valid
  // JSON until finish() has run.
  EventLine() { line_ = "{ "; }

  // Like the other setters, returns the same object, so calls chain and the pairs keep the order
  // of the calls. Keys are not checked for repeats; the caller must give each key once.
  EventLine& text(std::string_view key, std::string_view value) {
    append_key(key);
    append_json_string(line_, value);
    return *this;
  }
  EventLine& number(std::string_view key, std::uint64_t value) {
    append_key(key);
    append_uint(line_, value);
    return *this;
  }
  EventLine& real(std::string_view key, double value) {
    append_key(key);
    append_real(line_, value);
    return *this;
  }
  EventLine& boolean(std::string_view key, bool value) {
    append_key(key);
    line_ += value ? "true" : "false";
    return *this;
  }

  // Moves the text out, so an EventLine is good for one finish() and must not be added to
  // afterwards.
  std::string finish() {
    line_ += " }\n";
    return std::move(line_);
  }

 private:
  void append_key(std::string_view key) {
    // The count is tested before it is raised: the first pair sees 0 and gets no comma, the second
    // sees 1 and does.
    if (pairs_++ != 0) {
      line_ += ", ";
    }
    append_json_string(line_, key);
    line_ += ": ";
  }

  std::string line_;
  std::size_t pairs_ = 0;
};

std::string_view check_kind_word(CheckKind kind) {
  switch (kind) {
  case CheckKind::Unit:
    return "unit";
  case CheckKind::Integration:
    return "integration";
  case CheckKind::Doc:
    return "doc";
  case CheckKind::Unknown:
    return "unknown";
  }
  return "unknown";
}

class JsonSink final : public ReportSink {
 public:
  JsonSink(Output& out, bool check_kind) : out_(out), check_kind_(check_kind) {}

  std::error_code on_discovery_start() override {
    // The chain ends in an EventLine&, which lets a temporary be passed to emit(); it lives until
    // the whole expression has been evaluated, and so through the write.
    return emit(EventLine().text("type", "suite").text("event", "discovery"));
  }

  std::error_code on_check_discovered(const CheckDesc& desc, std::string_view kind_word) override {
    EventLine line;
    // The kind word is given by the caller and becomes the event's type. A missing ignore message
    // is sent as an empty string, so the key is present in each discovery event.
    line.text("type", kind_word)
        .text("event", "discovered")
        .text("name", desc.name)
        .boolean("ignore", desc.ignore)
        .text("ignore_message", desc.ignore_message.value_or(""))
        .text("source_path", desc.source_path)
        .number("start_line", desc.start_line)
        .number("start_col", desc.start_col)
        .number("end_line", desc.end_line)
        .number("end_col", desc.end_col);
    // Set only by make_json_sink_with_kinds; without it the key is left out altogether.
    if (check_kind_) {
      line.text("check_kind", check_kind_word(desc.check_kind));
    }
    return emit(line);
  }

  std::error_code on_discovery_finish(const ListSummary& summary) override {
    // The total adds tests and benchmarks only. With 5 tests, 2 benchmarks and 1 ignored, it is 7,
    // and the ignored count stands beside it.
    return emit(EventLine()
                    .text("type", "suite")
                    .text("event", "completed")
                    .number("tests", summary.tests)
                    .number("benchmarks", summary.benchmarks)
                    .number("total", summary.tests + summary.benchmarks)
                    .number("ignored", summary.ignored));
  }

  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override {
    EventLine line;
    line.text("type", "suite").text("event", "started").number("test_count", total);
    // The seed is tested for presence, not for its value, so a seed of 0 is still reported.
    if (seed) {
      line.number("shuffle_seed", *seed);
    }
    return emit(line);
  }

  std::error_code on_check_start(const CheckDesc& desc) override {
    return emit(EventLine().text("type", "test").text("event", "started").text("name", desc.name));
  }

  std::error_code on_time_limit_warning(const CheckDesc& desc) override {
    return emit(EventLine().text("type", "test").text("event", "timeout").text("name", desc.name));
  }

  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const RunSummary& summary) override {
    using Kind = CheckOutcome::Kind;
    EventLine line;
    // A measurement has an event shape of its own, with no "event" key, and returns before the
    // test fields are added.
    if (outcome.kind == Kind::Measured) {
      const BenchSamples& s = outcome.samples;
      line.text("type", "bench")
          .text("name", desc.name)
          .real("median", s.median)
          .real("deviation", s.deviation);
      // A throughput of 0 is treated as none and its key is left out.
      if (s.mib_per_second != 0) {
        line.number("mib_per_second", s.mib_per_second);
      }
      return emit(line);
    }
    line.text("type", "test").text("name", desc.name).text("event", event_word(outcome.kind));
    if (exec_time) {
      line.real("exec_time", exec_time->as_secs_f64());
    }
    // Output of a passed check is sent only when the summary asks for it; the other kinds that get
    // here send theirs regardless. Empty output adds no key.
    if (!output.empty() && (summary.show_output || outcome.kind != Kind::Ok)) {
      line.text("stdout", output);
    }
    // Adds the detail that "event" cannot carry. Three kinds share the word "failed", so a time
    // limit is told apart by its "reason" and a failure with a message by its "message".
    switch (outcome.kind) {
    case Kind::FailedWithMessage:
      line.text("message", outcome.message);
      break;
    case Kind::TimeLimitExceeded:
      line.text("reason", "time limit exceeded");
      break;
    case Kind::Ignored:
      if (desc.ignore_message) {
        line.text("message", *desc.ignore_message);
      }
      break;
    case Kind::Ok:
    case Kind::Failed:
    case Kind::Measured:
      break;
    }
    return emit(line);
  }

  RunVerdict on_run_finish(const RunSummary& summary) override {
    EventLine line;
    // The counts come straight from the summary. Only the failed count decides the event word, so
    // a run with 0 passed and 0 failed ends as "ok".
    line.text("type", "suite")
        .text("event", summary.failed == 0 ? "ok" : "failed")
        .number("passed", summary.passed)
        .number("failed", summary.failed)
        .number("ignored", summary.ignored)
        .number("measured", summary.measured)
        .number("filtered_out", summary.filtered_out);
    if (summary.exec_time) {
      line.real("exec_time", summary.exec_time->as_secs_f64());
    }
    // Success depends on the failed count alone. A failed write travels in the verdict's error and
    // does not turn a good run into a failed one.
    return {emit(line), summary.failed == 0};
  }

 private:
  // Folds the outcome kinds into the stream's fewer words, so a reader needs only "failed" to spot
  // the three failing kinds.
  static std::string_view event_word(CheckOutcome::Kind kind) {
    using Kind = CheckOutcome::Kind;
    switch (kind) {
    case Kind::Ok:
      return "ok";
    case Kind::Failed:
    case Kind::FailedWithMessage:
    case Kind::TimeLimitExceeded:
      return "failed";
    case Kind::Ignored:
      return "ignored";
    case Kind::Measured:
      return "bench";
    }
    return "failed";
  }

  // One write per event, so a line reaches the reader whole.
  std::error_code emit(EventLine& line) { return out_.write(line.finish()); }

  Output& out_;
  bool check_kind_;
};

}  // namespace

std::unique_ptr<ReportSink> make_json_sink(Output& out) {
  return std::make_unique<JsonSink>(out, false);
}

std::unique_ptr<ReportSink> make_json_sink_with_kinds(Output& out) {
  return std::make_unique<JsonSink>(out, true);
}

}  // namespace runner::report
