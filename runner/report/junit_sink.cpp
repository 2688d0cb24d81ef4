// The JUnit XML report: results are collected as they arrive and written as
// one single-line document when the run finishes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/report/markup.hpp"
#include "runner/report/sinks.hpp"

namespace runner {
namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The document is handed to the output in pieces of about this size, so that
// a report of many results is not held twice while it is written.
constexpr std::size_t kWriteChunk = 64 * 1024;

struct RecordedResult {
  CheckDesc desc;
  CheckOutcome outcome;
  Duration duration;  // zero when no exec time was given
  std::string output;
};

struct SplitName {
  std::string_view class_name;
  std::string_view case_name;
};

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

SplitName split_name(const CheckDesc& desc) {
  const std::string_view name = desc.name;
  switch (desc.check_kind) {
  case CheckKind::Unit: {
    // Pieces are cut at every "::" from the left; the case is the last
    // piece and the class the text before the separator that precedes it.
    std::size_t last_piece = 0;
    std::size_t last_separator = std::string_view::npos;
    for (std::size_t at = name.find("::"); at != std::string_view::npos;
         at = name.find("::", at + 2)) {
      last_separator = at;
      last_piece = at + 2;
    }
    if (last_separator == std::string_view::npos) {
      return {"crate", name};
    }
    return {name.substr(0, last_separator), name.substr(last_piece)};
  }
  case CheckKind::Integration:
    return {"integration", name};
  case CheckKind::Doc: {
    // A name without " - " has no class of its own; it is reported under
    // "doc" with the whole name as the case. With more than one " - ", the
    // first one splits.
    const std::size_t at = name.find(" - ");
    if (at == std::string_view::npos) {
      return {"doc", trim(name)};
    }
    return {trim(name.substr(0, at)), trim(name.substr(at + 3))};
  }
  case CheckKind::Unknown:
    return {"unknown", name};
  }
  return {"unknown", name};
}

void append_open_testcase(std::string& doc, std::string_view class_prefix, const SplitName& name,
                          double seconds) {
  doc += R"(<testcase classname=")";
  doc += class_prefix;
  report::append_xml_attribute(doc, name.class_name);
  doc += R"(" name=")";
  report::append_xml_attribute(doc, name.case_name);
  doc += R"(" time=")";
  report::append_real(doc, seconds);
  doc += '"';
}

void append_system_out(std::string& doc, std::string_view output) {
  doc += "<system-out>";
  report::append_cdata(doc, output);
  doc += "</system-out>";
}

void append_testcase(std::string& doc, const RecordedResult& r, bool show_output) {
  using Kind = CheckOutcome::Kind;
  const SplitName name = split_name(r.desc);
  const double seconds = r.duration.as_secs_f64();
  switch (r.outcome.kind) {
  case Kind::Ok:
    append_open_testcase(doc, "", name, seconds);
    if (show_output && !r.output.empty()) {
      doc += '>';
      append_system_out(doc, r.output);
      doc += "</testcase>";
    } else {
      doc += "/>";
    }
    return;
  case Kind::Failed:
  case Kind::FailedWithMessage:
    append_open_testcase(doc, "", name, seconds);
    if (r.outcome.kind == Kind::Failed) {
      doc += R"(><failure type="assert"/>)";
    } else {
      doc += R"(><failure message=")";
      report::append_xml_attribute(doc, r.outcome.message);
      doc += R"(" type="assert"/>)";
    }
    if (!r.output.empty()) {
      append_system_out(doc, r.output);
    }
    doc += "</testcase>";
    return;
  case Kind::TimeLimitExceeded:
    append_open_testcase(doc, "", name, seconds);
    doc += R"(><failure type="timeout"/></testcase>)";
    return;
  case Kind::Ignored:
    return;  // counted in "skipped" only
  case Kind::Measured:
    append_open_testcase(doc, "benchmark::", name, r.outcome.samples.sum);
    doc += " />";
    return;
  }
}

class JunitSink final : public ReportSink {
 public:
  explicit JunitSink(Output& out) : out_(out) {}

  // Listing never uses this format; these are never called.
  std::error_code on_discovery_start() override { return {}; }
  std::error_code on_check_discovered(const CheckDesc&, std::string_view) override { return {}; }
  std::error_code on_discovery_finish(const ListSummary&) override { return {}; }

  std::error_code on_run_start(std::size_t, std::optional<std::uint64_t>) override {
    return out_.write(kDeclaration);
  }
  std::error_code on_check_start(const CheckDesc&) override { return {}; }
  std::error_code on_time_limit_warning(const CheckDesc&) override { return {}; }

  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const RunSummary&) override {
    results_.push_back({desc, outcome, exec_time.value_or(Duration{}), std::string(output)});
    return {};
  }

  RunVerdict on_run_finish(const RunSummary& summary) override {
    return {write_document(summary), summary.failed == 0};
  }

 private:
  std::error_code write_document(const RunSummary& summary) {
    std::string doc;
    doc.reserve(kWriteChunk * 2);
    doc += "<testsuites>";
    doc += R"(<testsuite name="test" package="test" id="0" errors="0" failures=")";
    report::append_uint(doc, summary.failed);
    doc += R"(" tests=")";
    report::append_uint(doc, summary.total);
    doc += R"(" skipped=")";
    report::append_uint(doc, summary.ignored);
    doc += R"(" >)";
    for (const RecordedResult& r : results_) {
      append_testcase(doc, r, summary.show_output);
      if (doc.size() >= kWriteChunk) {
        if (const std::error_code error = out_.write(doc)) {
          return error;
        }
        doc.clear();
      }
    }
    doc += "<system-out/><system-err/></testsuite></testsuites>\n";
    return out_.write(doc);
  }

  Output& out_;
  std::vector<RecordedResult> results_;
};

}  // namespace

std::unique_ptr<ReportSink> make_junit_sink(Output& out) {
  return std::make_unique<JunitSink>(out);
}

}  // namespace runner
