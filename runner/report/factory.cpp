/*
 * Maps a report format and a mode to a new sink that the caller owns. make_sink splits on the mode
 * and hands over to one of two switches, which pick the console or the plain output from the
 * context. wants_terminal answers from the same two values and needs no context, so it can be
 * asked before the console exists.
 */
#include "runner/report/factory.hpp"

#include "runner/report/sinks.hpp"

namespace runner::report {
namespace {

std::unique_ptr<ReportSink> make_listing_sink(ReportFormat format, const SinkContext& context) {
  switch (format) {
  case ReportFormat::Pretty:
  case ReportFormat::Junit:
    // A default ConsoleConfig, not context.config, keeps a run's settings out of the listing.
    return make_pretty_sink(context.console, ConsoleConfig{});
  case ReportFormat::Terse:
    return make_terse_sink(context.console, ConsoleConfig{});
  case ReportFormat::Json:
    return context.check_kinds ? make_json_sink_with_kinds(context.out)
                               : make_json_sink(context.out);
  }
  // Reached only by a value that no case names, since each case returns.
  return make_pretty_sink(context.console, ConsoleConfig{});
}

std::unique_ptr<ReportSink> make_run_sink(ReportFormat format, const SinkContext& context) {
  switch (format) {
  case ReportFormat::Pretty:
    return make_pretty_sink(context.console, context.config);
  case ReportFormat::Terse:
    return make_terse_sink(context.console, context.config);
  case ReportFormat::Json:
    return make_json_sink(context.out);
  case ReportFormat::Junit:
    return make_junit_sink(context.out);
  }
  return make_pretty_sink(context.console, context.config);
}

}  // namespace

bool wants_terminal(ReportFormat format, SinkMode mode) {
  if (mode == SinkMode::Listing) {
    return false;
  }
  switch (format) {
  case ReportFormat::Pretty:
  case ReportFormat::Terse:
    return true;
  case ReportFormat::Json:
  case ReportFormat::Junit:
    return false;
  }
  return false;
}

std::unique_ptr<ReportSink> make_sink(ReportFormat format, SinkMode mode,
                                      const SinkContext& context) {
  return mode == SinkMode::Listing ? make_listing_sink(format, context)
                                   : make_run_sink(format, context);
}

}  // namespace runner::report
