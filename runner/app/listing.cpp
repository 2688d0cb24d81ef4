/*
 * Announces the selected entries of a check table through a listing sink, and in a log file when
 * one is asked for, without calling their bodies. The log is opened before discovery starts, so a
 * path that cannot be opened ends the listing before the sink hears of any entry. One pass then
 * feeds the sink, the log and the summary counts together. The first output error ends the listing
 * at once, and the closing summary is not sent.
 */
#include "runner/app/listing.hpp"

#include <memory>
#include <string>

#include "runner/app/console_factory.hpp"
#include "runner/app/log_file.hpp"
#include "runner/app/run_config.hpp"
#include "runner/engine/selection.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/factory.hpp"

namespace runner::app {

std::string_view kind_word(BodyKind kind) {
  switch (kind) {
  case BodyKind::Check:
  case BodyKind::BenchmarkAsCheck:
    return "test";
  case BodyKind::Benchmark:
    return "benchmark";
  }
  // Reached only by a value the switch does not name.
  return "test";
}

RunEnd list_checks(std::span<const CheckEntry> table, const options::RunOptions& options,
                   const RunnerWorld& world) {
  const ListConfig config = resolve_list_config(options, world);
  const std::unique_ptr<report::ConsoleOut> console = make_console(world.out, config.terminal);
  report::SinkContext context{*console, world.out};
  context.check_kinds = config.check_kinds;
  const std::unique_ptr<ReportSink> sink =
      report::make_sink(options.format, report::SinkMode::Listing, context);

  LogFile log;
  if (options.log_path) {
    if (std::error_code ec = log.open(*options.log_path)) {
      return OutputFailure{ec};
    }
  }

  if (std::error_code ec = sink->on_discovery_start()) {
    return OutputFailure{ec};
  }
  ListSummary summary;
  // The table is constant: the listing walks it by position, with one
  // descriptor at a time carrying the flag selection gives it.
  const SelectionRules rules = options::selection_rules(options);
  // Parallel to the table: keep[i] decides table[i].
  const std::vector<bool> keep = engine::selected_entries(table, rules);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!keep[i]) {
      continue;
    }
    const CheckEntry& entry = table[i];
    CheckDesc desc = entry.desc;
    desc.ignore = engine::selected_ignore(entry.desc, rules);
    const std::string_view word = kind_word(entry.kind);
    if (entry.kind == BodyKind::Benchmark) {
      ++summary.benchmarks;
    } else {
      ++summary.tests;
    }
    // Counted on top of the kind: an ignored benchmark adds one to benchmarks and one to ignored.
    if (desc.ignore) {
      ++summary.ignored;
    }
    if (std::error_code ec = sink->on_check_discovered(desc, word)) {
      return OutputFailure{ec};
    }
    // The sink comes first, so an entry it failed to report gets no log line.
    if (log.is_open()) {
      if (std::error_code ec =
              log.write_line(std::string(word) + " " + std::string(desc.name) + "\n")) {
        return OutputFailure{ec};
      }
    }
  }
  if (std::error_code ec = sink->on_discovery_finish(summary)) {
    return OutputFailure{ec};
  }
  return Ending::Completed;
}

}  // namespace runner::app
