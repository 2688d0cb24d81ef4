// The JUnit XML report: results are collected as they arrive and written as
// one single-line document when the run finishes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner/report/collecting_sink.hpp"
#include "runner/report/junit_cases.hpp"
#include "runner/report/markup.hpp"
#include "runner/report/report_file.hpp"
#include "runner/report/sinks.hpp"

namespace runner::report {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The document is handed to the output in pieces of about this size, so that
// a report of many results is not held twice while it is written.
constexpr std::size_t kWriteChunk = 64 * 1024;

// How often at most a report file is rewritten with the results so far.
constexpr std::chrono::seconds kRewriteEvery{2};

// The switches between the standard-output document and the report file's.
struct Style {
  std::string suite_name = "test";
  XmlChars chars = XmlChars::Utf8;
  bool suite_time = false;
  bool skipped_cases = false;  // an ignored check gets a case with <skipped>
  bool failure_text = false;   // message = first line; the element holds the whole text
  std::function<std::chrono::nanoseconds()> now;  // times cases that have no exec time
};

struct RecordedResult {
  CheckDesc desc;
  CheckOutcome outcome;
  Duration duration;  // zero when no exec time was given
  std::string output;
};

void append_open_testcase(std::string& doc, std::string_view class_prefix,
                          const JunitCaseName& name, double seconds, XmlChars chars) {
  doc += R"(<testcase classname=")";
  doc += class_prefix;
  append_xml_attribute(doc, name.class_name, chars);
  doc += R"(" name=")";
  append_xml_attribute(doc, name.case_name, chars);
  doc += R"(" time=")";
  append_real(doc, seconds);
  doc += '"';
}

// Captured output can be large: its CDATA form goes out through `drain` in
// pieces rather than being held whole.
std::error_code append_system_out(std::string& doc, std::string_view output, XmlChars chars,
                                  const CdataDrain& drain) {
  doc += "<system-out>";
  const std::string_view pieces[] = {output};
  if (std::error_code error = append_cdata_drained(doc, pieces, chars, kWriteChunk, drain)) {
    return error;
  }
  doc += "</system-out>";
  return {};
}

// The first line of `text` that is not empty; empty when there is none.
std::string_view first_line(std::string_view text) {
  const std::size_t begin = text.find_first_not_of("\r\n");
  if (begin == std::string_view::npos) {
    return {};
  }
  text.remove_prefix(begin);
  return text.substr(0, text.find_first_of("\r\n"));
}

// The report file's failure: the first line of the failure's own text (of
// its output when it has none) as the message, and the captured output
// followed by the runner's note, as the console's failures section shows it,
// as the element's text.
std::error_code append_failure_text(std::string& doc, const RecordedResult& r,
                                    std::string_view type, XmlChars chars,
                                    const CdataDrain& drain) {
  using Kind = CheckOutcome::Kind;
  std::string note;
  std::string_view reason = r.output;
  if (r.outcome.kind == Kind::FailedWithMessage) {
    note = "note: " + r.outcome.message;
    reason = r.outcome.message;
  } else if (r.outcome.kind == Kind::Failed && !r.outcome.reason.empty()) {
    reason = r.outcome.reason;
  } else if (r.outcome.kind == Kind::TimeLimitExceeded) {
    reason = "time limit exceeded";
  }
  doc += "<failure";
  if (const std::string_view message = first_line(reason); !message.empty()) {
    doc += R"( message=")";
    append_xml_attribute(doc, message, chars);
    doc += '"';
  }
  doc += R"( type=")";
  doc += type;
  doc += '"';
  if (r.output.empty() && note.empty()) {
    doc += "/>";
    return {};
  }
  doc += '>';
  const std::string_view pieces[] = {r.output, note};
  if (std::error_code error = append_cdata_drained(doc, pieces, chars, kWriteChunk, drain)) {
    return error;
  }
  doc += "</failure>";
  return {};
}

std::error_code append_testcase(std::string& doc, const RecordedResult& r, bool show_output,
                                const Style& style, const CdataDrain& drain) {
  using Kind = CheckOutcome::Kind;
  const JunitCaseName name = junit_case_name(r.desc);
  const double seconds = r.duration.as_secs_f64();
  const XmlChars chars = style.chars;
  switch (r.outcome.kind) {
  case Kind::Ok:
    append_open_testcase(doc, "", name, seconds, chars);
    if (show_output && !r.output.empty()) {
      doc += '>';
      if (std::error_code error = append_system_out(doc, r.output, chars, drain)) {
        return error;
      }
      doc += "</testcase>";
    } else {
      doc += "/>";
    }
    return {};
  case Kind::Failed:
  case Kind::FailedWithMessage:
    append_open_testcase(doc, "", name, seconds, chars);
    doc += '>';
    if (style.failure_text) {
      if (std::error_code error = append_failure_text(doc, r, "assert", chars, drain)) {
        return error;
      }
    } else {
      if (r.outcome.kind == Kind::Failed) {
        doc += R"(<failure type="assert"/>)";
      } else {
        doc += R"(<failure message=")";
        append_xml_attribute(doc, r.outcome.message, chars);
        doc += R"(" type="assert"/>)";
      }
      if (!r.output.empty()) {
        if (std::error_code error = append_system_out(doc, r.output, chars, drain)) {
          return error;
        }
      }
    }
    doc += "</testcase>";
    return {};
  case Kind::TimeLimitExceeded:
    append_open_testcase(doc, "", name, seconds, chars);
    doc += '>';
    if (style.failure_text) {
      if (std::error_code error = append_failure_text(doc, r, "timeout", chars, drain)) {
        return error;
      }
    } else {
      doc += R"(<failure type="timeout"/>)";
    }
    doc += "</testcase>";
    return {};
  case Kind::Ignored:
    if (style.skipped_cases) {
      append_open_testcase(doc, "", name, seconds, chars);
      if (r.desc.ignore_message) {
        doc += "><skipped>";
        append_cdata(doc, *r.desc.ignore_message, chars);
        doc += "</skipped></testcase>";
      } else {
        doc += "><skipped/></testcase>";
      }
    }
    return {};  // otherwise counted in "skipped" only
  case Kind::Measured:
    append_open_testcase(doc, "benchmark::", name, r.outcome.samples.sum, chars);
    doc += " />";
    return {};
  }
  return {};
}

class JunitSink final : public CollectingSink {
 public:
  JunitSink(Output& out, Style style, std::unique_ptr<ReportFile> file = nullptr)
      : out_(out), style_(std::move(style)), file_(std::move(file)) {}

  // A report file gets the declaration with each document it is given.
  std::error_code on_run_start(std::size_t, std::optional<std::uint64_t>) override {
    return file_ ? std::error_code() : out_.write(kDeclaration);
  }
  std::error_code on_check_start(const CheckDesc& desc) override {
    if (style_.now) {
      started_[std::string(desc.name)] = style_.now();
    }
    return {};
  }

  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const RunSummary& summary) override {
    // Only output that the document will show is kept.
    const bool shown = outcome.kind == CheckOutcome::Kind::Ok ? summary.show_output
                       : outcome.kind == CheckOutcome::Kind::TimeLimitExceeded
                           ? style_.failure_text
                           : outcome.is_failure();
    results_.push_back({desc, outcome, exec_time.value_or(Duration{}),
                        shown ? std::string(output) : std::string()});
    if (style_.now) {
      const auto started = started_.find(std::string(desc.name));
      if (started != started_.end()) {
        if (!exec_time && outcome.kind != CheckOutcome::Kind::Ignored &&
            outcome.kind != CheckOutcome::Kind::Measured) {
          results_.back().duration = Duration::from_chrono(style_.now() - started->second);
        }
        started_.erase(started);  // a timed run's entries too: each name starts once
      }
    }
    if (outcome.is_failure()) {
      ++failed_so_far_;
    } else if (outcome.kind == CheckOutcome::Kind::Ignored) {
      ++ignored_so_far_;
    }
    show_output_ = summary.show_output;
    dirty_ = true;
    return rewrite_when_due();
  }

  std::error_code on_tick() override { return rewrite_when_due(); }

  RunVerdict on_run_finish(const RunSummary& summary) override {
    return {write_file_document(summary), summary.failed == 0};
  }

 private:
  // A report file that can be replaced holds the results so far, rewritten
  // at the first result and then, when more came, at most once per
  // kRewriteEvery, so that a process killed outright leaves the results up
  // to the last rewrite.
  std::error_code rewrite_when_due() {
    if (!dirty_ || !file_ || !file_->replaceable() || !style_.now) {
      return {};
    }
    const std::chrono::nanoseconds now = style_.now();
    if (last_rewrite_ && now - *last_rewrite_ < kRewriteEvery) {
      return {};
    }
    last_rewrite_ = now;
    dirty_ = false;
    RunSummary so_far;
    so_far.total = results_.size();
    so_far.failed = failed_so_far_;
    so_far.ignored = ignored_so_far_;
    so_far.show_output = show_output_;
    return write_file_document(so_far);
  }

  std::error_code write_file_document(const RunSummary& summary) {
    if (file_) {
      if (std::error_code error = file_->begin()) {
        return error;
      }
      if (std::error_code error = out_.write(kDeclaration)) {
        return error;
      }
    }
    std::error_code error = write_document(summary);
    if (!error && file_) {
      error = file_->commit();
    }
    return error;
  }

  std::error_code write_document(const RunSummary& summary) {
    std::string doc;
    doc.reserve(kWriteChunk * 2);
    doc += "<testsuites>";
    doc += R"(<testsuite name=")";
    append_xml_attribute(doc, style_.suite_name, style_.chars);
    doc += R"(" package=")";
    append_xml_attribute(doc, style_.suite_name, style_.chars);
    doc += R"(" id="0" errors="0" failures=")";
    append_uint(doc, summary.failed);
    doc += R"(" tests=")";
    append_uint(doc, summary.total);
    doc += R"(" skipped=")";
    append_uint(doc, summary.ignored);
    if (style_.suite_time && summary.exec_time) {
      doc += R"(" time=")";
      append_real(doc, summary.exec_time->as_secs_f64());
    }
    doc += R"(" >)";
    // The document is one line: each piece is flushed, or the output would
    // hold all of it until the final line feed.
    const CdataDrain drain = [this](std::string& pending) {
      std::error_code error = out_.write(pending);
      pending.clear();
      return error ? error : out_.flush();
    };
    for (const RecordedResult& r : results_) {
      if (std::error_code error = append_testcase(doc, r, summary.show_output, style_, drain)) {
        return error;
      }
      if (doc.size() >= kWriteChunk) {
        if (const std::error_code error = drain(doc)) {
          return error;
        }
      }
    }
    doc += "<system-out/><system-err/></testsuite></testsuites>\n";
    return out_.write(doc);
  }

  Output& out_;
  Style style_;
  std::unique_ptr<ReportFile> file_;  // the report file behind out_, committed at the end
  std::vector<RecordedResult> results_;
  std::size_t failed_so_far_ = 0;
  std::size_t ignored_so_far_ = 0;
  std::optional<std::chrono::nanoseconds> last_rewrite_;
  bool dirty_ = false;  // results came since the last rewrite
  bool show_output_ = false;
  std::unordered_map<std::string, std::chrono::nanoseconds> started_;
};

}  // namespace

std::unique_ptr<ReportSink> make_junit_sink(Output& out) {
  return std::make_unique<JunitSink>(out, Style{});
}

std::unique_ptr<ReportSink> make_junit_file_sink(std::unique_ptr<ReportFile> file,
                                                 JunitFileConfig config) {
  Style style;
  style.suite_name = std::move(config.suite_name);
  style.chars = XmlChars::AsciiReferences;
  style.suite_time = true;
  style.skipped_cases = true;
  style.failure_text = true;
  style.now = std::move(config.now);
  Output& out = *file;
  return std::make_unique<JunitSink>(out, std::move(style), std::move(file));
}

}  // namespace runner::report
