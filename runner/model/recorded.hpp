// The failures that assertions note for a check: those recording assertions
// (ORVEX_EXPECT_*) note on the thread running a check body, and any
// assertion on a thread the check started; the scope that collects them
// around the body; and the context (ORVEX_INFO) shown with each failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/failure.hpp"
#include "runner/source_location.hpp"

namespace runner {

struct RecordedFailure {
  std::string message;
  SourceLocation where;
};

// What a stopping assertion (ORVEX_ASSERT_*) throws. On a thread a check
// started, it ends that thread's routine alone (see thread_interposer.cpp).
class AssertionStop : public CheckFailure {
 public:
  using CheckFailure::CheckFailure;
};

// Notes a failure for the check this thread runs for, with the note of the
// section of its body it is in (section_note()); false when it runs for none
// (the caller then stops instead). On a thread the check started, after
// the check ended, the failure goes to standard error instead (see
// write_late_failure).
[[nodiscard]] bool record_failure(std::string message, SourceLocation where);

// While alive, the calling thread's recorded failures collect here, and
// those of the threads it starts meanwhile. Scopes nest: an inner one hides
// the outer one until it ends.
class RecordingScope {
 public:
  RecordingScope();
  ~RecordingScope();
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

  // The failures so far. From the first call on, a started thread's failures
  // no longer come here: the check has ended for them.
  [[nodiscard]] const std::vector<RecordedFailure>& failures();

  class Shared;  // the failures, once the scope's thread has started another

 private:
  friend struct InheritedAssertions;
  friend bool record_failure(std::string message, SourceLocation where);
  std::vector<RecordedFailure> failures_;
  std::shared_ptr<Shared> shared_;
  RecordingScope* previous_;
};

// What a thread started by a thread of a check takes over from its creator:
// where its failures go, and the context (ORVEX_INFO) in scope at its
// creation, as text.
struct InheritedAssertions {
  std::shared_ptr<RecordingScope::Shared> record;  // null: the creator records for no check
  std::vector<std::string> context;

  // On a thread about to start another, that runs for the check `check_name`.
  [[nodiscard]] static InheritedAssertions of_this_thread(std::string_view check_name);
};

// While alive, on a thread so started: its assertions report as `inherited`
// says.
class InheritedAssertionsScope {
 public:
  explicit InheritedAssertionsScope(InheritedAssertions& inherited) noexcept;
  ~InheritedAssertionsScope();
  InheritedAssertionsScope(const InheritedAssertionsScope&) = delete;
  InheritedAssertionsScope& operator=(const InheritedAssertionsScope&) = delete;

 private:
  InheritedAssertions* previous_;
};

// On a thread so started, whose routine a stopping assertion ended: notes
// its failure for the check, as record_failure does.
void record_stopped_assertion(const AssertionStop& stop);

// Appends the calling thread's context, one line for each entry, outermost
// first: what it inherited, then its own ORVEX_INFO and ORVEX_SCOPED_TRACE.
void append_context(std::string& out);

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

// "{file}:{line}:{column}: {message}".
[[nodiscard]] std::string located_message(const SourceLocation& where, std::string_view message);

}  // namespace runner
