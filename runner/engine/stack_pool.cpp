#include "runner/engine/stack_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace runner::engine {
namespace {

// Check stacks outlive the check threads that ran on them: a stack the C
// library maps for a thread is handed back to the kernel page by page when
// the thread ends, and the TLB shootdowns of that cost more than creating the
// thread. A stack of ours (pthread_attr_setstack) is left as it is, and the
// next check thread of the same size runs on it. Each mapping has a guard
// page below the stack, as the C library's stacks do.
class StackPool {
 public:
  // A stack of `bytes` (a multiple of the page size), or nullptr.
  void* take(std::size_t bytes) noexcept {
    {
      const std::lock_guard lock(mutex_);
      for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
        if (sizes_[*it] == bytes) {
          void* stack = *it;
          free_.erase(std::next(it).base());
          return stack;
        }
      }
    }
    const std::size_t page = page_size();
    if (bytes > SIZE_MAX - page) {
      return nullptr;
    }
    void* mapping = ::mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
      return nullptr;
    }
    if (::mprotect(mapping, page, PROT_NONE) != 0) {
      ::munmap(mapping, bytes + page);
      return nullptr;
    }
    void* stack = static_cast<char*>(mapping) + page;
    try {
      const std::lock_guard lock(mutex_);
      sizes_[stack] = bytes;
    } catch (...) {
      ::munmap(mapping, bytes + page);
      return nullptr;
    }
    return stack;
  }

  // Only once no thread runs on `stack` any more.
  void give_back(void* stack) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      free_.push_back(stack);
    } catch (...) {
      release(stack);
      return;
    }
    if (free_.size() > kMaxFree) {
      release(free_.front());
      free_.erase(free_.begin());
    }
  }

  // Stacks in the pool are for sizes rounded up to whole pages.
  static std::size_t page_size() noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
  }

 private:
  // More than any run keeps alive at once, in the common case.
  static constexpr std::size_t kMaxFree = 64;

  void release(void* stack) noexcept {
    const auto it = sizes_.find(stack);
    ::munmap(static_cast<char*>(stack) - page_size(), it->second + page_size());
    sizes_.erase(it);
  }

  std::mutex mutex_;
  std::vector<void*> free_;
  std::unordered_map<void*, std::size_t> sizes_;
};

StackPool& stack_pool() {
  static auto* pool = new StackPool;  // never destroyed: abandoned checks still run on its stacks
  return *pool;
}

}  // namespace

void prepare_stack_pool() {
  (void)stack_pool();
}

void* take_pooled_stack(std::size_t bytes) {
  return stack_pool().take(bytes);
}

void give_back_pooled_stack(void* stack) {
  stack_pool().give_back(stack);
}

std::size_t stack_page_size() noexcept {
  return StackPool::page_size();
}

}  // namespace runner::engine
