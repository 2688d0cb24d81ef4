// The base of formats that collect results and write their document at run
// finish: a listing and the streaming hooks of a run write nothing. Private
// to the report layer.
#pragma once

#include <string_view>
#include <system_error>

#include "runner/model/report_sink.hpp"

namespace runner::report {

class CollectingSink : public ReportSink {
 public:
  std::error_code on_discovery_start() override { return {}; }
  std::error_code on_check_discovered(const CheckDesc&, std::string_view) override { return {}; }
  std::error_code on_discovery_finish(const ListSummary&) override { return {}; }
  std::error_code on_check_start(const CheckDesc&) override { return {}; }
  std::error_code on_time_limit_warning(const CheckDesc&) override { return {}; }
};

}  // namespace runner::report
