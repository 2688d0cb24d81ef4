// The time thresholds checks are measured against (--report-time and
// --ensure-time): a warning and a critical duration per kind of check.
#pragma once

#include "runner/model/duration.hpp"

namespace runner {

struct TimeThresholds {
  Duration warn;
  Duration critical;
  friend bool operator==(const TimeThresholds&, const TimeThresholds&) = default;
};

struct TimeOptions {
  bool error_on_excess = false;  // --ensure-time
  TimeThresholds unit{Duration::from_millis(50), Duration::from_millis(100)};
  TimeThresholds integration{Duration::from_millis(500), Duration::from_millis(1000)};
  TimeThresholds doc{Duration::from_millis(500), Duration::from_millis(1000)};
  friend bool operator==(const TimeOptions&, const TimeOptions&) = default;
};

}  // namespace runner
