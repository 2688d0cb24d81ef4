// The operations every report format implements, in the order the runner
// calls them. Each returns an output error; the runner stops at the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "runner/check.hpp"
#include "runner/model/duration.hpp"
#include "runner/model/outcome.hpp"

namespace runner {

struct RunVerdict {
  std::error_code error;
  bool success = false;  // failed == 0
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;

  // Listing mode.
  [[nodiscard]] virtual std::error_code on_discovery_start() = 0;
  // kind_word is "test" (Check, BenchmarkAsCheck) or "benchmark" (Benchmark).
  [[nodiscard]] virtual std::error_code on_check_discovered(const CheckDesc& desc,
                                                            std::string_view kind_word) = 0;
  [[nodiscard]] virtual std::error_code on_discovery_finish(const ListSummary& summary) = 0;

  // Run mode.
  [[nodiscard]] virtual std::error_code on_run_start(std::size_t total,
                                                     std::optional<std::uint64_t> seed) = 0;
  [[nodiscard]] virtual std::error_code on_check_start(const CheckDesc& desc) = 0;
  [[nodiscard]] virtual std::error_code on_time_limit_warning(const CheckDesc& desc) = 0;
  // `summary` does not yet count this result.
  [[nodiscard]] virtual std::error_code on_result(const CheckDesc& desc,
                                                  const CheckOutcome& outcome,
                                                  const std::optional<Duration>& exec_time,
                                                  std::string_view output,
                                                  const RunSummary& summary) = 0;
  [[nodiscard]] virtual RunVerdict on_run_finish(const RunSummary& summary) = 0;
  // Between results, at least every few tens of milliseconds, in a run for
  // a test runner only: a chance to bring a file up to date.
  [[nodiscard]] virtual std::error_code on_tick() { return {}; }
};

// A listener that ignores every event and never fails; on_run_finish's
// success is failed == 0. A base for listeners that follow a few events.
class QuietSink : public ReportSink {
 public:
  std::error_code on_discovery_start() override { return {}; }
  std::error_code on_check_discovered(const CheckDesc&, std::string_view) override { return {}; }
  std::error_code on_discovery_finish(const ListSummary&) override { return {}; }
  std::error_code on_run_start(std::size_t, std::optional<std::uint64_t>) override { return {}; }
  std::error_code on_check_start(const CheckDesc&) override { return {}; }
  std::error_code on_time_limit_warning(const CheckDesc&) override { return {}; }
  std::error_code on_result(const CheckDesc&, const CheckOutcome&, const std::optional<Duration>&,
                            std::string_view, const RunSummary&) override {
    return {};
  }
  RunVerdict on_run_finish(const RunSummary& summary) override { return {{}, summary.failed == 0}; }
};

}  // namespace runner
