// The executor that runs each check on a new thread of its own, created
// through a thread factory (system_threads.hpp: the real one).
#pragma once

#include <cstddef>
#include <memory>

#include "runner/clock.hpp"
#include "runner/engine/executor.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/threads.hpp"

namespace runner::engine {

struct ThreadExecutorSettings {
  std::size_t threads = 1;  // checks running at once, at least 1
  bool run_checks = true;   // false: every entry is reported Ignored
  ExecSettings exec;
  std::size_t stack_size =
      kDefaultCheckStackSize;  // of each check's thread; see stack_size_setting
  // Threads that keep spare check threads ready, so that creation does not
  // serialise on the runner's thread; 0 creates them on the runner's thread.
  std::size_t creators = 0;
  // What a running check printed so far can be read (Executor::running);
  // its writes then take the capture's lock each time.
  bool readable_output = false;
};

// How many creators suit `threads` checks at once on `processors`: none
// below four processors, else half the thread count, one to four.
[[nodiscard]] std::size_t creator_count(std::size_t threads, std::size_t processors);

// A thread per check, created through `threads`. The clock and the factory
// must outlive every check the executor started.
[[nodiscard]] std::unique_ptr<Executor> make_thread_executor(const ThreadExecutorSettings& settings,
                                                             const MonotonicClock& clock,
                                                             ThreadFactory& threads);

}  // namespace runner::engine
