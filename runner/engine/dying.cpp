#include "runner/engine/dying.hpp"

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace runner {
namespace {

// The dying thread's id, or 0; and the number of writes to the real
// descriptors under way. Writers announce themselves before they look at
// the dying flag and the dying thread sets the flag before it counts them,
// both sequentially consistent, so either the writer sees the flag or the
// dying thread sees the write and waits for it.
std::atomic<pid_t> g_dying_tid{0};
std::atomic<int> g_writes_under_way{0};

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

RealWriteScope::RealWriteScope() noexcept {
  g_writes_under_way.fetch_add(1, std::memory_order_seq_cst);
  const pid_t dying = g_dying_tid.load(std::memory_order_seq_cst);
  if (dying != 0 && dying != ::gettid()) {
    g_writes_under_way.fetch_sub(1, std::memory_order_seq_cst);
    block_until_the_end();
  }
}

RealWriteScope::~RealWriteScope() {
  g_writes_under_way.fetch_sub(1, std::memory_order_seq_cst);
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
  for (int i = 0; i < kDrainPolls && g_writes_under_way.load(std::memory_order_seq_cst) > 0; ++i) {
    ::nanosleep(&poll, nullptr);
  }
  return true;
}

}  // namespace runner
