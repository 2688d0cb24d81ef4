// Coordination with the one thread that ends the process after a failure
// that cannot be caught: while it writes the dying check's output and its
// notice, every other write to the real standard output and error waits, so
// nothing interleaves with them.
#pragma once

#include <atomic>

namespace runner::engine {

// Brackets one write to the real descriptors. Entering while another thread
// is dying blocks the caller until the process ends. Async-signal-safe.
class RealWriteScope {
 public:
  RealWriteScope() noexcept;
  ~RealWriteScope();
  RealWriteScope(const RealWriteScope&) = delete;
  RealWriteScope& operator=(const RealWriteScope&) = delete;

 private:
  std::atomic<int>* counter_;
};

// Makes the calling thread the one that ends the process and waits (briefly,
// bounded) for writes already under way on other threads to finish. False
// when the caller already was the dying thread (a second failure while it
// was dying); any other thread that comes second blocks here until the end.
// Async-signal-safe.
[[nodiscard]] bool begin_dying() noexcept;

// In a forked child: no thread is dying there and no other thread is writing,
// whatever the parent was doing at the fork, so its writes go ahead.
void leave_dying_in_forked_child() noexcept;

}  // namespace runner::engine
