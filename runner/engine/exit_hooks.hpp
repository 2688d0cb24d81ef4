// Exits while a run is in progress: a check that calls exit() or quick_exit()
// ends the process with a notice, not as though the run had ended.
#pragma once

namespace runner::engine {

// From construction to destruction (the first check's start to the end of
// the run), exit() or quick_exit() ends the process with 101 after the
// calling thread's captured output and a notice saying that it called them
// ("process ended early: this thread called exit(0) while running this
// check"). _exit() and signals cannot be intercepted this way. One at a time.
class RunInProgress {
 public:
  RunInProgress();
  ~RunInProgress();
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;
};

// In a forked child: the process is no longer the run, so its exit() and
// quick_exit() end only the child, as they would anywhere.
void leave_run_in_forked_child() noexcept;

}  // namespace runner::engine
