// One leak, one race between two short threads, and race-free checks with
// threads of their own, selected by name by check_statuses.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "runner/assert.hpp"
#include "runner/register.hpp"

// Registers small memory and thread scenarios that are told apart by their module and check names.
// The checks under clean that start threads go through counted_by_threads, which holds a mutex for
// each increment and joins its threads before it returns the total.
ORVEX_CHECK_IN(leaks, four_hundred_bytes) {
  // The pointer itself is volatile, so its stores and reads must be performed, and storing null
  // afterwards discards the last reference to the block.
  void* volatile block = std::malloc(400);
  std::memset(block, 1, 400);
  block = nullptr;
}

int g_unguarded = 0;

ORVEX_CHECK_IN(races, two_short_threads) {
  std::thread first([] { ++g_unguarded; });
  std::thread second([] { ++g_unguarded; });
  first.join();
  second.join();
}

namespace {

int counted_by_threads(int threads) {
  std::mutex lock;
  int total = 0;
  std::vector<std::thread> started;
  for (int i = 0; i < threads; ++i) {
    started.emplace_back([&] {
      const std::lock_guard held(lock);
      ++total;
      std::cout << "counted\n";
    });
  }
  for (std::thread& thread : started) {
    thread.join();
  }
  return total;
}

}  // namespace

ORVEX_CHECK_IN(clean, two_threads) {
  ORVEX_EXPECT_EQ(counted_by_threads(2), 2);
}

ORVEX_CHECK_IN(clean, eight_threads) {
  ORVEX_EXPECT_EQ(counted_by_threads(8), 8);
}

ORVEX_CHECK_IN(clean, no_thread) {
  std::vector<int> values(100, 1);
  ORVEX_EXPECT_EQ(values.size(), 100u);
}
