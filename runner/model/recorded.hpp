// The failures that recording assertions (ORVEX_EXPECT_*) note on the thread
// running a check body, and the scope that collects them around the body.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/source_location.hpp"

namespace runner {

struct RecordedFailure {
  std::string message;
  SourceLocation where;
};

// Notes a failure for the body running on this thread; false when none is
// (the caller then stops instead).
[[nodiscard]] bool record_failure(std::string message, SourceLocation where);

// While alive, the calling thread's recorded failures collect here. Scopes
// nest: an inner one hides the outer one until it ends.
class RecordingScope {
 public:
  RecordingScope();
  ~RecordingScope();
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

  [[nodiscard]] const std::vector<RecordedFailure>& failures() const { return failures_; }

 private:
  std::vector<RecordedFailure> failures_;
  std::vector<RecordedFailure>* previous_;
};

// While alive, a stopping assertion (ORVEX_ASSERT_*) on this thread records
// its failure and returns, as a recording one does: for code that must not
// throw, a fixture's destructor.
class StopsRecorded {
 public:
  StopsRecorded() noexcept;
  ~StopsRecorded();
  StopsRecorded(const StopsRecorded&) = delete;
  StopsRecorded& operator=(const StopsRecorded&) = delete;

 private:
  bool previous_;
};
[[nodiscard]] bool stops_recorded() noexcept;

// The message a body's recorded failures give its check: each one after its
// position ("{file}:{line}:{column}: {message}"), one after another on their
// own lines, then `stop_message` (the body's own failure, if it stopped) the
// same way, after `stop_where` when known.
[[nodiscard]] std::string recorded_failures_message(
    const std::vector<RecordedFailure>& failures, const std::optional<std::string>& stop_message,
    const std::optional<SourceLocation>& stop_where);

}  // namespace runner
