// Scripted event sequences for the console sinks, shared by the golden-file
// tests and the output-fault tests. Each names its golden file
// testdata/<format>_<scenario>.txt.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runner/report/console_out.hpp"
#include "runner/report/sinks.hpp"
#include "tests/report/console/fake_runner.hpp"

namespace runner::testing {

enum class Format { Pretty, Terse };

struct Scenario {
  std::string_view name;  // golden file stem, "<format>_<scenario>"
  Format format;
  report::ConsoleConfig config;
  void (*script)(FakeRunner&);
};

inline std::unique_ptr<ReportSink> make_sink(Format format, report::ConsoleOut& out,
                                             const report::ConsoleConfig& config) {
  return format == Format::Pretty ? report::make_pretty_sink(out, config)
                                  : report::make_terse_sink(out, config);
}

// The table lives in scenarios.cpp.
std::span<const Scenario> all_scenarios();

}  // namespace runner::testing
