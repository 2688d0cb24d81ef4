// Drives a console sink the way the runner does: calls its operations in
// order, keeps the RunSummary as the runner's accounting does, and stops at
// the first output error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "runner/check.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/report_sink.hpp"

namespace runner::testing {

// Stands in for the runner in front of a ReportSink, so that a test can script a run call by call.
// The public operations go through call(), which keeps the first error and turns later operations
// into no-ops. Results are also entered in a RunSummary, which the sink receives with each result
// and at the finish. Scripts call run_start() first if the totals matter, and finish() last.
inline CheckDesc check(std::string_view name) {
  CheckDesc desc;
  desc.name = name;
  return desc;
}

inline CheckDesc bench(std::string_view name) {
  CheckDesc desc;
  desc.name = name;
  desc.pad_name = true;
  return desc;
}

// Holds the sink by reference, so the sink must outlive it.
class FakeRunner {
 public:
  // `after_each` runs after every sink operation that was called.
  explicit FakeRunner(ReportSink& sink, std::function<void()> after_each = {})
      : sink_(sink), after_each_(std::move(after_each)) {}

  void discovery_start() {
    call([&] { return sink_.on_discovery_start(); });
  }
  void discovered(const CheckDesc& desc, std::string_view kind_word) {
    call([&] { return sink_.on_check_discovered(desc, kind_word); });
  }
  void discovery_finish(ListSummary summary) {
    call([&] { return sink_.on_discovery_finish(summary); });
  }

  // Fills in the totals before the call and leaves the other counts alone, so one object serves
  // for one run.
  void run_start(std::size_t total, std::optional<std::uint64_t> seed = std::nullopt,
                 std::size_t filtered_out = 0, bool show_output = false) {
    summary_.total = total;
    summary_.filtered_out = filtered_out;
    summary_.show_output = show_output;
    call([&] { return sink_.on_run_start(total, seed); });
  }
  void start(const CheckDesc& desc) {
    call([&] { return sink_.on_check_start(desc); });
  }
  void warn(const CheckDesc& desc) {
    call([&] { return sink_.on_time_limit_warning(desc); });
  }
  void result(const CheckDesc& desc, const CheckOutcome& outcome, std::string output = {},
              std::optional<Duration> exec_time = std::nullopt) {
    // The sink sees the summary as it was before this result: the first failure arrives with
    // `failed` at 0. The output is lent here and moved only afterwards, and a result that met an
    // error is not counted.
    call([&] { return sink_.on_result(desc, outcome, exec_time, output, summary_); });
    if (!error_) {
      account(desc, outcome, std::move(output));
    }
  }
  // Start and result at once, as a single-threaded run sees them.
  void run(const CheckDesc& desc, const CheckOutcome& outcome, std::string output = {},
           std::optional<Duration> exec_time = std::nullopt) {
    start(desc);
    result(desc, outcome, std::move(output), exec_time);
  }
  void finish(Duration exec_time = Duration::from_millis(10)) {
    summary_.exec_time = exec_time;
    call([&] {
      const RunVerdict verdict = sink_.on_run_finish(summary_);
      // Kept even if the verdict carries an error; success() stays empty when an earlier error
      // kept the finish from reaching the sink.
      success_ = verdict.success;
      return verdict.error;
    });
  }

  const std::error_code& error() const { return error_; }
  std::optional<bool> success() const { return success_; }
  const RunSummary& summary() const { return summary_; }

 private:
  template <class Op>
  void call(Op op) {
    if (error_) {
      return;
    }
    error_ = op();
    // Runs after the failing operation too, but not after those skipped because of it.
    if (after_each_) {
      after_each_();
    }
  }

  void account(const CheckDesc& desc, const CheckOutcome& outcome, std::string output) {
    switch (outcome.kind) {
    case CheckOutcome::Kind::Ok:
      ++summary_.passed;
      summary_.successes.push_back({desc, std::move(output)});
      break;
    case CheckOutcome::Kind::Failed:
      ++summary_.failed;
      summary_.failures.push_back({desc, std::move(output)});
      break;
    case CheckOutcome::Kind::FailedWithMessage:
      ++summary_.failed;
      // The message joins the captured output: "x\n" with the message "boom" is stored as
      // "x\nnote: boom".
      output.append("note: ");
      output.append(outcome.message);
      summary_.failures.push_back({desc, std::move(output)});
      break;
    case CheckOutcome::Kind::Ignored:
      ++summary_.ignored;
      summary_.ignores.push_back({desc, std::move(output)});
      break;
    case CheckOutcome::Kind::Measured:
      ++summary_.measured;
      // Keyed by name, so a repeated name replaces the earlier figures while `measured` still goes
      // up. The captured output is dropped.
      summary_.metrics[std::string(desc.name)] = {outcome.samples.median,
                                                  outcome.samples.deviation};
      break;
    case CheckOutcome::Kind::TimeLimitExceeded:
      ++summary_.failed;
      // Counts as failed but is listed apart from the other failures.
      summary_.time_failures.push_back({desc, std::move(output)});
      break;
    }
  }

  ReportSink& sink_;
  std::function<void()> after_each_;
  RunSummary summary_;
  std::error_code error_;
  std::optional<bool> success_;
};

}  // namespace runner::testing
