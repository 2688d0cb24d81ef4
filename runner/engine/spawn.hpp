// Creating check threads: a name, a chosen stack size, and a seam through
// which tests make creation fail.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "runner/engine/env.hpp"

namespace runner {

// A started thread that the runner joins after taking its result, or leaves
// running when fail-fast abandons it.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(pthread_t thread) : thread_(thread), joinable_(true) {}
  JoinHandle(JoinHandle&& other) noexcept;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  ~JoinHandle();  // detaches a thread that was not joined
  // Waits for the thread to end.
  void join();
  [[nodiscard]] bool joinable() const { return joinable_; }

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

class ThreadFactory {
 public:
  virtual ~ThreadFactory() = default;
  // Starts `body` on a new thread whose OS name is `name` (possibly
  // truncated) with `stack_size` bytes of stack. On failure `body` has not run
  // and the error is returned: EAGAIN means the system refuses only for now.
  [[nodiscard]] virtual std::error_code spawn(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body, JoinHandle& handle) = 0;
};

// Real threads through pthread_create.
[[nodiscard]] ThreadFactory& system_thread_factory();

// QUOR_MIN_STACK in bytes when it holds an unsigned decimal number (leading
// "+" allowed), else 2 MiB. Read once per process; later calls return the
// first answer.
[[nodiscard]] std::size_t check_stack_size(const Env& env);

}  // namespace runner
