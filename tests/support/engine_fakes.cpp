#include "tests/support/engine_fakes.hpp"

#include <string>

#include "runner/report/text.hpp"

namespace runner::testing {

namespace {
void passes() {}
}  // namespace

CheckEntry check_entry(std::string_view name, CheckFn fn) {
  CheckEntry e;
  e.desc.name = name;
  e.desc.source_path = "src/x";
  e.check = fn != nullptr ? fn : passes;
  return e;
}

std::string outcome_text(const CheckOutcome& outcome) {
  switch (outcome.kind) {
  case CheckOutcome::Kind::Ok:
    return "ok";
  case CheckOutcome::Kind::Failed:
    return "failed";
  case CheckOutcome::Kind::FailedWithMessage:
    return "failed_with(" + outcome.message + ")";
  case CheckOutcome::Kind::Ignored:
    return "ignored";
  case CheckOutcome::Kind::Measured:
    return "measured(" + report::bench_samples_text(outcome.samples) + ")";
  case CheckOutcome::Kind::TimeLimitExceeded:
    return "time_limit_exceeded";
  }
  return "?";
}

std::string counters_text(const RunSummary& s) {
  return "[total=" + std::to_string(s.total) + " passed=" + std::to_string(s.passed) +
         " failed=" + std::to_string(s.failed) + " ignored=" + std::to_string(s.ignored) +
         " measured=" + std::to_string(s.measured) +
         " filtered_out=" + std::to_string(s.filtered_out) + "]";
}

std::error_code RecordingSink::record(std::string event) {
  const bool fail = fail_on && *fail_on == events.size();
  events.push_back(std::move(event));
  return fail ? std::make_error_code(std::errc::io_error) : std::error_code();
}

std::error_code RecordingSink::on_check_discovered(const CheckDesc& desc, std::string_view kind) {
  return record("discovered " + std::string(desc.name) + " " + std::string(kind) +
                (desc.ignore ? " ignore" : ""));
}

std::error_code RecordingSink::on_discovery_finish(const ListSummary& s) {
  return record("discovery_finish tests=" + std::to_string(s.tests) + " benchmarks=" +
                std::to_string(s.benchmarks) + " ignored=" + std::to_string(s.ignored));
}

std::error_code RecordingSink::on_run_start(std::size_t total, std::optional<std::uint64_t> seed) {
  return record("run_start " + std::to_string(total) +
                " seed=" + (seed ? std::to_string(*seed) : std::string("none")));
}

std::error_code RecordingSink::on_check_start(const CheckDesc& desc) {
  return record("start " + std::string(desc.name));
}

std::error_code RecordingSink::on_time_limit_warning(const CheckDesc& desc) {
  const std::error_code ec = record("warning " + std::string(desc.name));
  if (on_warning) {
    on_warning(desc);
  }
  return ec;
}

std::error_code RecordingSink::on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                                         const std::optional<Duration>& exec_time,
                                         std::string_view output, const RunSummary& summary) {
  results.push_back(CompletedCheck{desc, outcome, exec_time, std::string(output)});
  return record("result " + std::string(desc.name) + " " + outcome_text(outcome) + " " +
                counters_text(summary));
}

RunVerdict RecordingSink::on_run_finish(const RunSummary& summary) {
  final_summary = summary;
  return {record("finish " + counters_text(summary)), summary.failed == 0};
}

std::error_code RecordingFactory::spawn(const std::string& name, std::size_t stack_size,
                                        std::function<void()> body, JoinHandle& handle) {
  {
    const std::lock_guard lock(mutex_);
    names.push_back(name);
    stack_sizes.push_back(stack_size);
  }
  return engine::system_thread_factory().spawn(name, stack_size, std::move(body), handle);
}

}  // namespace runner::testing
