#include "runner/engine/process_end.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <optional>

// What the coverage and sanitizer runtimes offer, where the program has them;
// null elsewhere, so a program without them needs nothing more to link.
// GCC's __gcov_dump sits in a member of libgcov that only a reference to it
// links; __gcov_exit (what each instrumented object calls at its exit) is
// always there. clang's gcov runtime has __gcov_dump, its profile runtime
// __llvm_profile_write_file.
extern "C" {
void __gcov_dump() __attribute__((weak));
void __gcov_exit() __attribute__((weak));
int __llvm_profile_write_file() __attribute__((weak));
void __lsan_do_leak_check() __attribute__((weak));
void __tsan_acquire(void* addr) __attribute__((weak));
void __tsan_release(void* addr) __attribute__((weak));
}

namespace runner::engine {
namespace {

// Relaxed where a thread is counted and released where it ends: an acquire
// at a thread's start would order it after every counted thread that ended
// before, as ThreadSanitizer sees it, and hide their races.
std::atomic<std::size_t> g_threads_for_checks{0};

// A thread holds its count through a key's value: the C library runs key
// destructors after those of thread_local objects, ours among them (the
// capture a thread flushes as it ends, its held line), and stores the first
// keys' values in the thread itself, where a thread_local object's
// destructor would be registered in memory allocated on the thread (which
// gives a thread that allocates nothing else an arena of its own). Made
// before main, before any thread of a check can exist; without it (no key
// left) a counted thread stays counted, and the process ends as though it
// were alive.
std::optional<pthread_key_t> make_count_key() noexcept {
  pthread_key_t key{};
  if (::pthread_key_create(&key, [](void* /*unused*/) {
        // Told to ThreadSanitizer too, which does not see the atomic in a
        // runner built without it: the end of the process comes after.
        if (__tsan_release != nullptr) {
          __tsan_release(&g_threads_for_checks);
        }
        g_threads_for_checks.fetch_sub(1, std::memory_order_release);
      }) != 0) {
    return std::nullopt;
  }
  return key;
}
const std::optional<pthread_key_t> g_count_key = make_count_key();

void write_coverage_data() noexcept {
  if (__gcov_dump != nullptr) {
    __gcov_dump();
  } else if (__gcov_exit != nullptr) {
    __gcov_exit();
  }
  if (__llvm_profile_write_file != nullptr) {
    (void)__llvm_profile_write_file();
  }
}

}  // namespace

void count_thread_for_check() noexcept {
  g_threads_for_checks.fetch_add(1, std::memory_order_relaxed);
}

void uncount_thread_for_check() noexcept {
  g_threads_for_checks.fetch_sub(1, std::memory_order_relaxed);
}

void hold_thread_count() noexcept {
  if (g_count_key) {
    (void)::pthread_setspecific(*g_count_key, &g_threads_for_checks);
  }
}

bool threads_for_checks_alive() noexcept {
  return g_threads_for_checks.load(std::memory_order_acquire) != 0;
}

void end_process(int status) noexcept {
  if (!threads_for_checks_alive()) {
    if (__tsan_acquire != nullptr) {
      __tsan_acquire(&g_threads_for_checks);
    }
    std::exit(status);
  }
  write_coverage_data();
  if (__lsan_do_leak_check != nullptr) {
    __lsan_do_leak_check();
  }
  // _exit, not _Exit: ThreadSanitizer's _exit writes its summary and turns a
  // status of 0 into its exit code when it reported.
  ::_exit(status);
}

}  // namespace runner::engine
