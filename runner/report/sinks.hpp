// The report formats, each behind a factory; the concrete sink classes stay
// private to their files.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/model/report_sink.hpp"
#include "runner/model/time.hpp"
#include "runner/output.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/report_file.hpp"

namespace runner::report {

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
// The same, except that each discovered event ends with one more pair,
// "check_kind": "unit" (or "integration", "doc", "unknown"), for tools that
// sort checks by kind.
[[nodiscard]] std::unique_ptr<ReportSink> make_json_sink_with_kinds(Output& out);
// One-line JUnit XML document, written at run finish. `out` must outlive the sink.
[[nodiscard]] std::unique_ptr<ReportSink> make_junit_sink(Output& out);

struct JunitFileConfig {
  std::string suite_name;  // the executable's file name, so merged reports keep binaries apart
  // Readings of the monotonic clock: a case without an exec time is timed
  // from its on_check_start to its on_result.
  std::function<std::chrono::nanoseconds()> now;
};

// The JUnit document for dashboards, written to `file` at run finish and
// then committed (renamed into place); an error of either is the verdict's
// error. A file that can be replaced also gets the results so far at the
// first result and then, on a result or a tick after more came, at most
// every two seconds (an error there is that event's error). The stdout document with these
// switches: the suite named `suite_name` and timed, a time on every case, a case with <skipped> for
// each ignored check, the first line of a failure's own text (the
// assertion's message, the payload) as its message and its whole
// text (captured output, then "note: {message}") as the element's text, and
// characters outside ASCII as character references.
[[nodiscard]] std::unique_ptr<ReportSink> make_junit_file_sink(std::unique_ptr<ReportFile> file,
                                                               JunitFileConfig config);

// Several listeners on one event stream. Each operation goes to `listeners`
// in the order given; the first error ends the operation there and is
// returned, so a later listener never sees an event an earlier one failed
// on. on_run_finish's success is the first listener's. The listeners must
// outlive the tee.
[[nodiscard]] std::unique_ptr<ReportSink> make_tee_sink(std::vector<ReportSink*> listeners);

}  // namespace runner::report
