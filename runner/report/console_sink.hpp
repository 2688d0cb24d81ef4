// What the pretty and terse formats share: the discovery line, the late
// warning line, the verdict and the "successes" section that opens the
// finish. Private to the report layer.
#pragma once

#include <string_view>
#include <system_error>
#include <utility>

#include "runner/model/report_sink.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/sinks.hpp"
#include "runner/report/text.hpp"

namespace runner::report {

class ConsoleSink : public ReportSink {
 public:
  ConsoleSink(ConsoleOut& out, ConsoleConfig config) : out_(out), config_(std::move(config)) {}

  std::error_code on_discovery_start() override { return {}; }

  std::error_code on_check_discovered(const CheckDesc& desc, std::string_view kind_word) override {
    return out_.write_plain(discovered_line(desc, kind_word));
  }

  std::error_code on_time_limit_warning(const CheckDesc& desc) override {
    return out_.write_plain(time_limit_warning_line(desc));
  }

  RunVerdict on_run_finish(const RunSummary& summary) final {
    RunVerdict verdict;
    verdict.error = write_successes(summary);
    if (!verdict.error) {
      verdict.error = write_finish(summary);
    }
    verdict.success = summary.failed == 0;
    return verdict;
  }

 protected:
  ConsoleOut& out() { return out_; }
  const ConsoleConfig& config() const { return config_; }

  // The format's own finish, after the "successes" section.
  [[nodiscard]] virtual std::error_code write_finish(const RunSummary& summary) = 0;

 private:
  std::error_code write_successes(const RunSummary& summary) {
    if (!summary.show_output) {
      return {};
    }
    return write_section(out_, "successes", summary.successes);
  }

  ConsoleOut& out_;
  ConsoleConfig config_;
};

}  // namespace runner::report
