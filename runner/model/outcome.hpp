// What a finished check hands back, and the totals of a run or a listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/check.hpp"
#include "runner/model/duration.hpp"

namespace runner {

// A measured benchmark, in nanoseconds per iteration.
struct BenchSamples {
  double median = 0;
  double deviation = 0;  // maximum minus minimum
  double sum = 0;
  std::uint64_t mib_per_second = 0;  // 0 when the routine declares no byte count
};

struct CheckOutcome {
  enum class Kind { Ok, Failed, FailedWithMessage, Ignored, Measured, TimeLimitExceeded };
  Kind kind = Kind::Ok;
  std::string message;   // FailedWithMessage
  BenchSamples samples;  // Measured
  // Failed: the failure's own text (the assertion's message, the payload),
  // which the report file shows as the failure's message; may be empty.
  std::string reason;

  static CheckOutcome ok() { return {}; }
  static CheckOutcome failed() { return {Kind::Failed, {}, {}, {}}; }
  static CheckOutcome failed_with(std::string text) {
    return {Kind::FailedWithMessage, std::move(text), {}, {}};
  }
  static CheckOutcome ignored() { return {Kind::Ignored, {}, {}, {}}; }
  static CheckOutcome measured(BenchSamples s) { return {Kind::Measured, {}, s, {}}; }
  static CheckOutcome time_limit_exceeded() { return {Kind::TimeLimitExceeded, {}, {}, {}}; }

  bool is_failure() const {
    return kind == Kind::Failed || kind == Kind::FailedWithMessage ||
           kind == Kind::TimeLimitExceeded;
  }
};

// Handed from a check's thread to the runner, exactly once per started check.
struct CompletedCheck {
  CheckDesc desc;
  CheckOutcome outcome;
  std::optional<Duration> exec_time;  // only for timed runs of bodies called as checks
  std::string output;                 // captured bytes
};

struct Metric {
  double value = 0;  // median
  double noise = 0;  // deviation
};

// A check together with the output stored for it.
struct ReportedCheck {
  CheckDesc desc;
  std::string output;
};

struct RunSummary {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::optional<Duration> exec_time;  // set once, after the last result
  std::map<std::string, Metric> metrics;
  std::vector<ReportedCheck> failures;  // output ends with "note: {message}" for messages
  std::vector<ReportedCheck> time_failures;
  std::vector<ReportedCheck> successes;  // kept only with show_output: nothing else lists them
  std::vector<ReportedCheck> ignores;
  bool show_output = false;
};

struct ListSummary {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

}  // namespace runner
