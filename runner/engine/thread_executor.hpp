// The executor that runs each check on a new thread of its own, and the real
// thread factory it creates them with.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "runner/clock.hpp"
#include "runner/engine/executor.hpp"
#include "runner/threads.hpp"

namespace runner {

inline constexpr std::size_t kDefaultCheckStackSize = 2 * 1024 * 1024;

struct ThreadExecutorSettings {
  std::size_t threads = 1;  // checks running at once, at least 1
  bool run_checks = true;   // false: every entry is reported Ignored
  ExecSettings exec;
  std::size_t stack_size =
      kDefaultCheckStackSize;  // of each check's thread; see stack_size_setting
  // Threads that keep spare check threads ready, so that creation does not
  // serialise on the runner's thread; 0 creates them on the runner's thread.
  std::size_t creators = 0;
};

// How many creators suit `threads` checks at once on `processors`: none
// below four processors, else half the thread count, one to four.
[[nodiscard]] std::size_t creator_count(std::size_t threads, std::size_t processors);

// A thread per check, created through `threads`. The clock and the factory
// must outlive every check the executor started.
[[nodiscard]] std::unique_ptr<Executor> make_thread_executor(const ThreadExecutorSettings& settings,
                                                             const MonotonicClock& clock,
                                                             ThreadFactory& threads);

// Real threads through pthread_create.
[[nodiscard]] ThreadFactory& system_thread_factory();

// The stack size a QUOR_MIN_STACK value asks for: its bytes when it holds an
// unsigned decimal number (leading "+" allowed), else (unset too) 2 MiB; a
// smaller request than the system allows gets the smallest stack it allows.
[[nodiscard]] std::size_t stack_size_setting(const std::optional<std::string>& value);

}  // namespace runner
