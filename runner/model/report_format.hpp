// The report formats by name; options parses them, the report layer's
// factory builds a sink for each.
#pragma once

namespace runner {

enum class ReportFormat { Pretty, Terse, Json, Junit };

}  // namespace runner
