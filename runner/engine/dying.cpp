#include "runner/engine/dying.hpp"

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace runner::engine {
namespace {

// The dying thread's id, or 0; and the number of writes to the real
// descriptors under way. Writers announce themselves before they look at
// the dying flag and the dying thread sets the flag before it counts them,
// all sequentially consistent, so either the writer sees the flag or the
// dying thread sees the write and waits for it.
std::atomic<pid_t> g_dying_tid{0};

// The count is spread over counters of a cache line each, a thread always
// using the same one: threads that print at once then do not all bounce one
// line between their cores for every write.
constexpr std::size_t kCounters = 64;
struct alignas(64) WriteCounter {
  std::atomic<int> writes{0};
};
WriteCounter g_writes_under_way[kCounters];
std::atomic<std::size_t> g_next_counter{0};
thread_local std::atomic<int>* t_counter = nullptr;

std::atomic<int>& this_threads_counter() noexcept {
  if (t_counter == nullptr) {
    const std::size_t index = g_next_counter.fetch_add(1, std::memory_order_relaxed) % kCounters;
    t_counter = &g_writes_under_way[index].writes;
  }
  return *t_counter;
}

bool writes_under_way() noexcept {
  for (const WriteCounter& counter : g_writes_under_way) {
    if (counter.writes.load(std::memory_order_seq_cst) > 0) {
      return true;
    }
  }
  return false;
}

// Writes already under way get this long to finish; a writer blocked on a
// pipe that nobody reads must not keep the process from dying.
constexpr int kDrainPolls = 2000;
constexpr long kDrainPollNanos = 1'000'000;

[[noreturn]] void block_until_the_end() noexcept {
  for (;;) {
    ::pause();
  }
}

}  // namespace

RealWriteScope::RealWriteScope() noexcept : counter_(&this_threads_counter()) {
  counter_->fetch_add(1, std::memory_order_seq_cst);
  const pid_t dying = g_dying_tid.load(std::memory_order_seq_cst);
  if (dying != 0 && dying != ::gettid()) {
    counter_->fetch_sub(1, std::memory_order_seq_cst);
    block_until_the_end();
  }
}

RealWriteScope::~RealWriteScope() {
  counter_->fetch_sub(1, std::memory_order_seq_cst);
}

bool begin_dying() noexcept {
  const pid_t self = ::gettid();
  pid_t expected = 0;
  if (!g_dying_tid.compare_exchange_strong(expected, self, std::memory_order_seq_cst)) {
    if (expected == self) {
      return false;
    }
    block_until_the_end();
  }
  const timespec poll{0, kDrainPollNanos};
  for (int i = 0; i < kDrainPolls && writes_under_way(); ++i) {
    ::nanosleep(&poll, nullptr);
  }
  return true;
}

void leave_dying_in_forked_child() noexcept {
  g_dying_tid.store(0, std::memory_order_seq_cst);
  for (WriteCounter& counter : g_writes_under_way) {
    counter.writes.store(0, std::memory_order_seq_cst);
  }
}

}  // namespace runner::engine
