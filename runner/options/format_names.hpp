// The one table of report format names: what --format accepts, which values
// the experimental gate guards, and the format each names.
#pragma once

#include <array>
#include <string_view>

#include "runner/model/report_format.hpp"

namespace runner::options {

struct FormatName {
  std::string_view word;
  ReportFormat format;
  bool gated;  // refused while the experimental gate is closed
};

// In the order the usage error lists them.
inline constexpr std::array<FormatName, 4> kFormatNames = {{
    {"pretty", ReportFormat::Pretty, false},
    {"terse", ReportFormat::Terse, false},
    {"json", ReportFormat::Json, true},
    {"junit", ReportFormat::Junit, true},
}};

}  // namespace runner::options
