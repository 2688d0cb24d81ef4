// The base of formats that collect results and write their document at run
// finish: a listing and the streaming hooks of a run write nothing, and each
// such format says what it does at run start, per result and at the finish.
// Private to the report layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "runner/model/report_sink.hpp"

namespace runner::report {

class CollectingSink : public QuietSink {
 public:
  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override = 0;
  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const RunSummary& summary) override = 0;
  RunVerdict on_run_finish(const RunSummary& summary) override = 0;
};

}  // namespace runner::report
