#include "runner/engine/alt_stack.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace runner::engine {
namespace {

inline constexpr std::size_t kAltStackSize = 64 * 1024;

// Mapping and unmapping a stack per thread (and the TLB shootdowns of each
// munmap) cost more than creating the thread itself. The pool never holds
// more stacks than threads had one at once.
class AltStackPool {
 public:
  void* take() noexcept {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        void* memory = free_.back();
        free_.pop_back();
        return memory;
      }
    }
    void* memory =
        ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
  }
  void give_back(void* memory) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
      free_.push_back(memory);
    } catch (const std::bad_alloc&) {
      ::munmap(memory, kAltStackSize);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<void*> free_;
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
