/*
 * Turns one finished check into its log line and its place in the run's totals.
 * Accountant::account drives the rest: it writes the line when a log is open, hands the result to
 * the sink, and counts it last, so a failing write or sink returns early with the summary
 * untouched. The wording and the counting each switch on the outcome's kind, so a new kind needs a
 * case in both.
 */
#include "runner/app/accounting.hpp"

#include <utility>

#include "runner/report/text.hpp"

namespace runner::app {

std::string outcome_log_word(const CheckDesc& desc, const CheckOutcome& outcome) {
  switch (outcome.kind) {
  case CheckOutcome::Kind::Ok:
    return "ok";
  case CheckOutcome::Kind::Failed:
    return "failed";
  case CheckOutcome::Kind::FailedWithMessage:
    return "failed: " + outcome.message;
  case CheckOutcome::Kind::Ignored:
    if (desc.ignore_message) {
      return "ignored: " + std::string(*desc.ignore_message);
    }
    return "ignored";
  case CheckOutcome::Kind::Measured:
    return report::bench_samples_text(outcome.samples);
  case CheckOutcome::Kind::TimeLimitExceeded:
    return "failed (time limit exceeded)";
  }
  // Reached only when kind matches none of the cases above.
  return {};
}

std::string result_log_line(const CompletedCheck& done) {
  std::string line = outcome_log_word(done.desc, done.outcome);
  line += ' ';
  line += done.desc.name;
  if (done.exec_time) {
    line += " <" + report::secs_three_decimals(*done.exec_time) + "s>";
  }
  line += '\n';
  return line;
}

namespace {

// "note: {message}" after `output`, growing it to the exact size: a large
// output is not left with room for as much again.
void append_note(std::string& output, std::string_view message) {
  constexpr std::string_view kNote = "note: ";
  const std::size_t size = output.size() + kNote.size() + message.size();
  // With 1000 bytes of output and a message of 10, size is 1016. A string that already has that
  // room is appended to in place.
  if (output.capacity() < size) {
    std::string joined;
    joined.reserve(size);
    joined += output;
    output = std::move(joined);
  }
  output += kNote;
  output += message;
}

}  // namespace

void count_result(RunSummary& summary, CompletedCheck done) {
  // The output moves out before the switch, while done.outcome stays whole for the cases that read
  // its message or samples. Where no list takes `reported`, as for a pass without show_output, the
  // output is dropped on return.
  ReportedCheck reported{done.desc, std::move(done.output)};
  switch (done.outcome.kind) {
  case CheckOutcome::Kind::Ok:
    ++summary.passed;
    if (summary.show_output) {
      summary.successes.push_back(std::move(reported));
    }
    break;
  case CheckOutcome::Kind::Failed:
    ++summary.failed;
    summary.failures.push_back(std::move(reported));
    break;
  case CheckOutcome::Kind::FailedWithMessage:
    ++summary.failed;
    append_note(reported.output, done.outcome.message);
    summary.failures.push_back(std::move(reported));
    break;
  case CheckOutcome::Kind::Ignored:
    ++summary.ignored;
    summary.ignores.push_back(std::move(reported));
    break;
  case CheckOutcome::Kind::Measured:
    ++summary.measured;
    // Keyed by name: a second measurement under the same name replaces the first.
    summary.metrics[std::string(done.desc.name)] =
        Metric{done.outcome.samples.median, done.outcome.samples.deviation};
    break;
  case CheckOutcome::Kind::TimeLimitExceeded:
    ++summary.failed;
    summary.time_failures.push_back(std::move(reported));
    break;
  }
}

std::error_code Accountant::account(CompletedCheck done) {
  // Most runs have no log file: the line is not built for nothing.
  if (log_.is_open()) {
    if (std::error_code ec = log_.write_line(result_log_line(done))) {
      return ec;
    }
  }
  if (std::error_code ec =
          sink_.on_result(done.desc, done.outcome, done.exec_time, done.output, summary_)) {
    return ec;
  }
  // The move has to come last, since the log line and the sink both read `done`.
  count_result(summary_, std::move(done));
  return {};
}

}  // namespace runner::app
