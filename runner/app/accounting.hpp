// Accounting one finished check on the runner's thread: the log line, the
// sink's on_result, then the RunSummary's counters and lists.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

#include "runner/app/log_file.hpp"
#include "runner/engine/scheduler.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/report_sink.hpp"

namespace runner::app {

// The log file's word for an outcome: "ok", "failed", "failed: {message}",
// "ignored" or "ignored: {ignore_message}", the benchmark samples text,
// "failed (time limit exceeded)".
[[nodiscard]] std::string outcome_log_word(const CheckDesc& desc, const CheckOutcome& outcome);

// "{word} {name}", " <{seconds with three decimals}s>" when timed, "\n".
[[nodiscard]] std::string result_log_line(const CompletedCheck& done);

// Adds one result to the counters and lists of `summary`. A FailedWithMessage
// is stored with "note: {message}" after its output. The output moves into
// the summary.
void count_result(RunSummary& summary, CompletedCheck done);

class Accountant final : public engine::Accounting {
 public:
  // `log` may be closed; both must outlive the accountant.
  Accountant(ReportSink& sink, LogFile& log, RunSummary summary)
      : sink_(sink), log_(log), summary_(std::move(summary)) {}

  // Log line, on_result (seeing the summary without this result), counting.
  // On an output error the result is not counted.
  [[nodiscard]] std::error_code account(CompletedCheck done) override;

  [[nodiscard]] RunSummary& summary() { return summary_; }

 private:
  ReportSink& sink_;
  LogFile& log_;
  RunSummary summary_;
};

}  // namespace runner::app
