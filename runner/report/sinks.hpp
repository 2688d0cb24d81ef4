// The report formats, each behind a factory; the concrete sink classes stay
// private to their files.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runner/model/report_sink.hpp"
#include "runner/model/time.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/output.hpp"

namespace runner {

struct ConsoleConfig {
  bool colour = false;                    // color_enabled; effective only in the terminal form
  std::size_t name_width = 0;             // width padded names are filled to
  bool multithreaded = false;             // more than one worker thread
  std::optional<TimeOptions> thresholds;  // pretty only: colours exec times
};

// Line per check. `out` must outlive the sink.
[[nodiscard]] std::unique_ptr<ReportSink> make_pretty_sink(ConsoleOut& out, ConsoleConfig config);
// Character per check. `out` must outlive the sink.
[[nodiscard]] std::unique_ptr<ReportSink> make_terse_sink(ConsoleOut& out, ConsoleConfig config);
// JSON event lines. `out` must outlive the sink.
[[nodiscard]] std::unique_ptr<ReportSink> make_json_sink(Output& out);
// One-line JUnit XML document, written at run finish. `out` must outlive the sink.
[[nodiscard]] std::unique_ptr<ReportSink> make_junit_sink(Output& out);

}  // namespace runner
