// Checks for the end of a run as the toolchain sees it: a leak, a race
// between two short threads, race-free threads, and checks that leave a
// thread running (one blocked forever, one a thread of its own). The program
// registers an exit handler that says it ran, and ends through run_and_exit,
// or, with TOOLCHAIN_MAIN=returns, returns run_main's status from main.
// Built twice: as it is, and with --coverage (its .gcda file shows whether
// the coverage data was written).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/failure.hpp"
#include "runner/main.hpp"
#include "runner/run_main.hpp"

namespace {

void* g_kept = nullptr;  // a block still pointed at is no leak

void leak_four_hundred_bytes() {
  void* volatile block = std::malloc(400);
  std::memset(block, 1, 400);
  block = nullptr;
}

void leaks_four_hundred_bytes() {
  leak_four_hundred_bytes();
}

void leaks_then_fails() {
  leak_four_hundred_bytes();
  runner::fail_check("failing after the leak");
}

void keeps_its_block() {
  g_kept = std::malloc(400);
}

int g_unguarded = 0;

void races_in_two_short_threads() {
  std::thread first([] { ++g_unguarded; });
  std::thread second([] { ++g_unguarded; });
  first.join();
  second.join();
}

// Threads that share a counter under a lock and print: nothing to report.
void threads_without_a_race() {
  std::mutex lock;
  int total = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      const std::lock_guard held(lock);
      ++total;
      std::cout << "counted\n";
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (total != 4) {
    runner::fail_check("lost a count");
  }
}

void passes() {}

void fails() {
  runner::fail_check("failing on purpose");
}

[[noreturn]] void block_forever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void blocks_forever() {
  block_forever();
}

void leaves_a_thread_blocked() {
  std::thread(block_forever).detach();
}

constexpr runner::CheckEntry check(std::string_view name, runner::CheckFn fn) {
  runner::CheckEntry e;
  e.desc.name = name;
  e.desc.source_path = "tests/process/faults/toolchain_fixture.cpp";
  e.check = fn;
  return e;
}

constexpr std::array kTable = {
    check("clean::threads_without_a_race", threads_without_a_race),
    check("ends::blocks_forever", blocks_forever),
    check("ends::fails", fails),
    check("ends::leaves_a_thread_blocked", leaves_a_thread_blocked),
    check("ends::passes", passes),
    check("leaks::four_hundred_bytes", leaks_four_hundred_bytes),
    check("leaks::keeps_its_block", keeps_its_block),
    check("leaks::then_fails", leaks_then_fails),
    check("races::in_two_short_threads", races_in_two_short_threads),
};

}  // namespace

int main(int argc, char** argv) {
  std::atexit([] { std::fputs("exit handler ran\n", stderr); });
  const char* main_mode = std::getenv("TOOLCHAIN_MAIN");
  if (main_mode != nullptr && std::string_view(main_mode) == "returns") {
    return runner::run_main(kTable, argc, argv);
  }
  runner::run_and_exit(kTable, argc, argv);
}
