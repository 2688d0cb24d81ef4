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

}  // namespace runner::engine
