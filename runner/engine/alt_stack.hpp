// Alternate signal stacks, so that a stack overflow on a thread that runs a
// check (or one that a check started) is reported instead of killing the
// process silently.
#pragma once

namespace runner::engine {

// While alive, the calling thread has an alternate signal stack, unless it
// had one already (a sanitizer runtime may have set its own). The stack comes
// from a process-wide pool and goes back to it when the object dies, so that
// threads started and ended by the thousand neither map a stack each nor
// leak one.
class AltSignalStack {
 public:
  AltSignalStack() noexcept;
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
};

// Makes the pool now. Called on the runner's thread before it starts any
// thread, so that the pool's making happens before every thread that uses
// it, as ThreadSanitizer sees it even in a runner built without it (a
// function-local static's guard is an atomic it cannot see there).
void prepare_alt_stack_pool() noexcept;

}  // namespace runner::engine
