// The sections of one check body (runner/section.hpp): which leaf each run
// of the body enters, and the path a failure names.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace runner {

// While alive, the sections the calling thread meets belong to this body.
// Scopes nest: an inner one hides the outer one until it ends.
//
//   SectionRuns sections;
//   do { sections.begin_run(); body(); } while (sections.end_run());
class SectionRuns {
 public:
  SectionRuns();
  ~SectionRuns();
  SectionRuns(const SectionRuns&) = delete;
  SectionRuns& operator=(const SectionRuns&) = delete;

  // Starts a run of the body from the top.
  void begin_run();
  // Ends the run; true when a section not run to its end is left for the
  // next run. Every run ends at least one section (a body that enters none
  // it entered before ends), so the runs end.
  [[nodiscard]] bool end_run();
  // The note of the section that the exception in flight at the end of the
  // run left ("\n  in section \"a\" / \"b\""), when it left one; taken.
  [[nodiscard]] std::optional<std::string> take_unwound_note();

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* previous_;
};

// "\n  in section \"a\" / \"b\"" for the sections the calling thread is in
// now, each name quoted and escaped; empty outside any.
[[nodiscard]] std::string section_note();

}  // namespace runner
