#include "runner/engine/process_hooks.hpp"

#include <pthread.h>

#include <mutex>

#include "runner/engine/capture.hpp"
#include "runner/engine/crash_handlers.hpp"
#include "runner/engine/dying.hpp"
#include "runner/engine/exit_hooks.hpp"
#include "runner/engine/standard_streams.hpp"

namespace runner::engine {
namespace {

// In a forked child the process is no longer the run: its output goes to the
// real descriptors and its exit ends only itself. A thread of the parent that
// was ending the process is not in the child, which must not wait for it.
void on_fork_child() {
  leave_dying_in_forked_child();
  leave_capture_in_forked_child();
  leave_run_in_forked_child();
}

}  // namespace

// The streams are taken over with capture off too: each thread then writes
// its own lines (uncaptured_output.hpp) instead of queueing on the lock of
// C stdio's one stdout buffer.
void install_process_hooks(bool /*capture*/) {
  install_capture();
  install_crash_handlers();
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, on_fork_child); });
}

}  // namespace runner::engine
