// The seam through which the runner creates check threads: a name, a chosen
// stack size, and a way for tests to make creation fail.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

namespace runner {

// A started thread that the runner joins after taking its result, or leaves
// running when fail-fast abandons it.
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(pthread_t thread) : thread_(thread), joinable_(true) {}
  // A thread that runs on `stack` from the runner's pool of stacks: the
  // stack goes back to the pool once the thread is joined (a detached
  // thread keeps it).
  JoinHandle(pthread_t thread, void* stack) : thread_(thread), joinable_(true), stack_(stack) {}
  JoinHandle(JoinHandle&& other) noexcept;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  ~JoinHandle();  // detaches a thread that was not joined
  // Waits for the thread to end.
  void join();
  [[nodiscard]] bool joinable() const { return joinable_; }

 private:
  pthread_t thread_{};
  bool joinable_ = false;
  void* stack_ = nullptr;
};

class ThreadFactory {
 public:
  virtual ~ThreadFactory() = default;
  // Starts `body` on a new thread with `stack_size` bytes of stack, named
  // `name` (the OS name possibly truncated) for the check it is created
  // for; an empty name creates a spare, which names itself once it is handed
  // its check. On failure `body` has not run and the error is returned:
  // EAGAIN means the system refuses only for now.
  [[nodiscard]] virtual std::error_code spawn(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body, JoinHandle& handle) = 0;
};

}  // namespace runner
