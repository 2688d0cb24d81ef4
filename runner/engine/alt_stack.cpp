#include "runner/engine/alt_stack.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace runner::engine {
namespace {

inline constexpr std::size_t kAltStackSize = 64 * 1024;

// Mapping and unmapping a stack per thread (and the TLB shootdowns of each
// munmap) cost more than creating the thread itself, so stacks are kept for
// the next thread, up to kSlots of them.
// Every thread takes one as it starts and gives it back as it ends, threads
// that a check started among them. A lock here (or any acquire and release)
// would make one such thread's end happen before the next one's start as
// ThreadSanitizer sees it, in a runner built with it or without it (it sees
// pthread's mutexes there too), and hide the races between them that the
// check's own code has. The slots are therefore relaxed atomics, which it
// does not take for synchronisation: only the pointer changes hands, and the
// old contents of a stack are never read, the kernel writing a fresh frame
// for each signal it delivers there.
class AltStackPool {
 public:
  void* take() noexcept {
    for (std::atomic<void*>& slot : free_) {
      if (slot.load(std::memory_order_relaxed) != nullptr) {
        if (void* memory = slot.exchange(nullptr, std::memory_order_relaxed)) {
          return memory;
        }
      }
    }
    void* memory =
        ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
  }
  void give_back(void* memory) noexcept {
    for (std::atomic<void*>& slot : free_) {
      void* empty = nullptr;
      if (slot.load(std::memory_order_relaxed) == nullptr &&
          slot.compare_exchange_strong(empty, memory, std::memory_order_relaxed)) {
        return;
      }
    }
    ::munmap(memory, kAltStackSize);
  }

 private:
  // More than the threads of most runs at once; a check that starts more
  // maps the rest for each of them.
  static constexpr std::size_t kSlots = 128;
  std::array<std::atomic<void*>, kSlots> free_{};
};

AltStackPool& alt_stack_pool() noexcept {
  static auto* pool = new AltStackPool;  // never destroyed: abandoned threads may still return one
  return *pool;
}

}  // namespace

void prepare_alt_stack_pool() noexcept {
  (void)alt_stack_pool();
}

AltSignalStack::AltSignalStack() noexcept {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
    return;
  }
  void* memory = alt_stack_pool().take();
  if (memory == nullptr) {
    return;
  }
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    alt_stack_pool().give_back(memory);
    return;
  }
  memory_ = memory;
}

AltSignalStack::~AltSignalStack() {
  if (memory_ == nullptr) {
    return;
  }
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  ::sigaltstack(&disable, nullptr);
  alt_stack_pool().give_back(memory_);
}

}  // namespace runner::engine
