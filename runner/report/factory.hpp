// The one place that chooses a report format: a sink for a format and mode,
// and whether that sink wants the terminal's entry for its colours.
#pragma once

#include <memory>

#include "runner/model/report_format.hpp"
#include "runner/model/report_sink.hpp"
#include "runner/output.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/sinks.hpp"

namespace runner::report {

// A listing announces entries (colour off, no name width, one thread); a run
// reports results.
enum class SinkMode { Listing, Run };

// Where the sink writes and what a run tells the console formats. Both
// destinations must outlive the sink; the console wraps `out`.
struct SinkContext {
  SinkContext(ConsoleOut& console_out, Output& plain_out) : console(console_out), out(plain_out) {}

  ConsoleOut& console;
  Output& out;
  ConsoleConfig config;      // a run's pretty and terse sinks; a listing's use none
  bool check_kinds = false;  // a json listing names each check's kind
};

// True when the sink for `format` in `mode` writes coloured words, so the
// caller should look up the terminal before it builds the console.
[[nodiscard]] bool wants_terminal(ReportFormat format, SinkMode mode);

// The sink for `format` in `mode`. A listing in junit writes as pretty.
[[nodiscard]] std::unique_ptr<ReportSink> make_sink(ReportFormat format, SinkMode mode,
                                                    const SinkContext& context);

}  // namespace runner::report
