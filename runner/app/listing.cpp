#include "runner/app/listing.hpp"

#include <memory>
#include <string>

#include "runner/app/exits.hpp"
#include "runner/app/log_file.hpp"
#include "runner/engine/selection.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/sinks.hpp"

namespace runner {

std::string_view kind_word(BodyKind kind) {
  switch (kind) {
  case BodyKind::Check:
  case BodyKind::BenchmarkAsCheck:
    return "test";
  case BodyKind::Benchmark:
    return "benchmark";
  }
  return "test";
}

int list_checks(std::span<const CheckEntry> table, const RunOptions& options,
                const RunnerWorld& world) {
  // Colour is off in a listing, so the plain form serves every console format.
  ConsoleOut console(world.out);
  std::unique_ptr<ReportSink> sink;
  switch (options.format) {
  case ReportFormat::Pretty:
  case ReportFormat::Junit:
    sink = make_pretty_sink(console, ConsoleConfig{});
    break;
  case ReportFormat::Terse:
    sink = make_terse_sink(console, ConsoleConfig{});
    break;
  case ReportFormat::Json:
    // Set by tools that label checks by kind (orvex_discover_checks); the
    // listing is otherwise the same.
    sink = world.env.get("ORVEX_LIST_CHECK_KIND") ? make_json_sink_with_kinds(world.out)
                                                  : make_json_sink(world.out);
    break;
  }

  LogFile log;
  if (options.log_path) {
    if (std::error_code ec = log.open(*options.log_path)) {
      return exit_with_output_error(world.err, ec);
    }
  }

  if (std::error_code ec = sink->on_discovery_start()) {
    return exit_with_output_error(world.err, ec);
  }
  ListSummary summary;
  for (const CheckEntry& entry : select_checks(table, selection_rules(options))) {
    const std::string_view word = kind_word(entry.kind);
    if (entry.kind == BodyKind::Benchmark) {
      ++summary.benchmarks;
    } else {
      ++summary.tests;
    }
    if (entry.desc.ignore) {
      ++summary.ignored;
    }
    if (std::error_code ec = sink->on_check_discovered(entry.desc, word)) {
      return exit_with_output_error(world.err, ec);
    }
    if (std::error_code ec =
            log.write_line(std::string(word) + " " + std::string(entry.desc.name) + "\n")) {
      return exit_with_output_error(world.err, ec);
    }
  }
  if (std::error_code ec = sink->on_discovery_finish(summary)) {
    return exit_with_output_error(world.err, ec);
  }
  return 0;
}

}  // namespace runner
