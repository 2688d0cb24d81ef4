// A table of checks that misbehave on purpose, run by the real runner entry:
// huge output, crashes, checks that never end, threads that outlive their
// check (one fails after it), threads a check starts that fail, thousands of
// checks, and hostile ones (wide streams, exit(), fork, setenv, a stack
// overflow in a thread of their own). FAULTS_SPAWN swaps the thread factory
// for one that refuses threads, so that the runner's fallbacks can be watched
// from outside the process.
//
// FAULTS_SPAWN: unset, real threads; "would_block:K", the first K spawns fail
// with EAGAIN and later ones get real threads; "would_block_for:NAME", the
// spawns for check NAME fail with EAGAIN (threads may be created in parallel,
// so which spawn comes first is not fixed); "refused", every spawn fails
// with EPERM.
#undef NDEBUG  // crash::assert_fails needs a live assert()
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runner/app/fd_output.hpp"
#include "runner/assert.hpp"
#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/process_hooks.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/env.hpp"
#include "runner/failure.hpp"
#include "runner/options/processors.hpp"
#include "runner/run_main.hpp"
#include "tests/process/faults/fixture_text.hpp"

// Outside the unnamed namespace, so that the function name assert() prints
// reads the same for every compiler.
void faults_assert_fails();

// An exception without a message: what() gives a null pointer. Outside the
// unnamed namespace too, so that its type's name reads the same everywhere.
class NullWhatError : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};

namespace {

pthread_t g_main_thread;
int* volatile g_null = nullptr;
volatile int g_one = 1;

// --- big:: -----------------------------------------------------------------

void prints_big(const char* how) {
  std::string chunk;
  std::size_t line = 0;
  std::size_t written = 0;
  while (written < faults::kBigOutputBytes) {
    chunk.clear();
    while (chunk.size() < 1 << 16 && written + chunk.size() < faults::kBigOutputBytes) {
      chunk += faults::big_output_line(line++);
    }
    if (std::strcmp(how, "stdio") == 0) {
      std::fwrite(chunk.data(), 1, chunk.size(), stdout);
    } else {
      std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    written += chunk.size();
  }
}
void big_prints_then_fails() {
  prints_big("stdio");
  runner::fail_check("printed it all");
}
void big_prints_then_passes() {
  prints_big("stream");
}

// --- crash:: ---------------------------------------------------------------

void prints_before_crash() {
  std::printf("printf before the crash\n");
  std::cout << "cout before the crash\n";
  std::cerr << "cerr before the crash\n";
}
void crash_passes() {
  std::cout << runner::engine::thread_display_name() << " passed\n";
}
void crash_aborts() {
  prints_before_crash();
  std::abort();
}
__attribute__((no_sanitize("undefined", "address"))) void crash_null_deref() {
  prints_before_crash();
  *g_null = 1;
}
// Enough output that writing it out while dying takes many write calls.
__attribute__((no_sanitize("undefined", "address"))) void crash_big_then_null_deref() {
  for (std::size_t i = 0; i < faults::kCrashLines; ++i) {
    std::cout << faults::big_output_line(i);
  }
  *g_null = 1;
}
void crash_terminates() {
  prints_before_crash();
  std::terminate();
}

// --- fast:: (fail-fast) ----------------------------------------------------

void fast_passes() {}
void fast_fails() {
  // Long enough for fast::a_passes, started before it, to be accounted first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::cout << "failing now\n";
  runner::fail_check("first failure");
}
void fast_sleeps_forever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// --- late:: (threads that outlive their check) ------------------------------

void late_leaves_a_printer() {
  std::cout << "starting a printer\n";
  std::thread([] {
    for (int i = 0; i < 400; ++i) {
      // One write per line: the check's output may be taken between any two.
      std::cout << "late line " + std::to_string(i) + "\n";
      std::printf("late printf %d\n", i);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }).detach();
}
void late_own_line() {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::cout << "own line of " << runner::engine::thread_display_name() << "\n";
}

// --- names:: (threads that a check starts have no name) --------------------

void names_started_thread_fails() {
  std::cout << "before the thread\n";
  std::thread([] { runner::fail_check("failed on a started thread"); }).join();
}
void names_grandchild_thread_fails() {
  std::cout << "before the threads\n";
  std::thread([] {
    std::thread([] { runner::fail_check("failed on a thread a started thread started"); }).join();
  }).join();
}

// --- orphan:: (a thread that fails after its check ended) --------------------

std::atomic<bool> g_orphan_check_ended{false};

// Leaves a thread that waits until the next check has started, which with
// one thread at a time is after this check's result was reported.
void orphan_a_leaves_a_thread() {
  std::cout << "the check's own line\n";
  std::thread([] {
    while (!g_orphan_check_ended.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::cout << "the thread's line\n";
    runner::fail_check("failed after its check ended");
  }).detach();
}
void orphan_b_waits_for_the_end() {
  g_orphan_check_ended.store(true);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// --- tassert:: (assertions on threads a check started) ---------------------

void tassert_expect_on_started_thread() {
  std::cout << "before the thread\n";
  std::thread([] { ORVEX_EXPECT_EQ(1 + 1, 3) << "from the thread"; }).join();
  std::cout << "after the thread\n";
}

std::atomic<bool> g_went_on{false};
void* assert_then_go_on(void*) {
  ORVEX_ASSERT_TRUE(false) << "pthread routine";
  g_went_on.store(true);
  return reinterpret_cast<void*>(1);
}

// Each ORVEX_ASSERT_* ends its own thread alone; the check goes on, and ends
// failing with both messages.
void tassert_assert_ends_the_thread_only() {
  std::thread([] {
    ORVEX_ASSERT_EQ(2, 3) << "std::thread";
    g_went_on.store(true);
  }).join();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, assert_then_go_on, nullptr) != 0) {
    std::abort();
  }
  void* result = &thread;
  pthread_join(thread, &result);
  std::cout << "routine result: " << (result == nullptr ? "null" : "other")
            << ", went on: " << (g_went_on.load() ? "yes" : "no") << "\n";
}

// Messages from the check's thread, two started threads and one those
// started, with the context each was created in.
void tassert_several_threads() {
  ORVEX_INFO("check " << 1);
  ORVEX_EXPECT_EQ(1, 0) << "the check's thread";
  for (int i = 0; i < 2; ++i) {
    ORVEX_INFO("i = " << i);
    std::thread([i] {
      ORVEX_SCOPED_TRACE("started " << i);
      ORVEX_EXPECT_LT(i, 0);
      std::thread([] { ORVEX_EXPECT_TRUE(false) << "grandchild"; }).join();
    }).join();
  }
  ORVEX_ASSERT_EQ(2, 0) << "the check stops";
}

std::atomic<int> g_late_stage{0};
std::atomic<bool> g_late_went_on{false};
// Leaves a thread that fails two assertions once tassert::late_b has
// started, which with one thread at a time is after this check's result.
void tassert_late_a_leaves_a_thread() {
  std::thread([] {
    struct Unwound {
      ~Unwound() { g_late_stage.store(2); }
    } unwound;
    while (g_late_stage.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ORVEX_EXPECT_EQ(1, 2) << "late expect";
    ORVEX_ASSERT_EQ(3, 4) << "late assert";
    g_late_went_on.store(true);
  }).detach();
  std::thread([] {
    ORVEX_INFO("the thread that is not late");
    ORVEX_EXPECT_TRUE(true);
  }).join();
}
// Passes once that thread has unwound from its ORVEX_ASSERT_*: the late
// failures are not this check's.
void tassert_late_b_waits_for_them() {
  g_late_stage.store(1);
  while (g_late_stage.load() != 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cout << "went on after the assertion: " << (g_late_went_on.load() ? "yes" : "no") << "\n";
}

// --- load:: ----------------------------------------------------------------

void load_prints_name() {
  std::cout << runner::engine::thread_display_name() << "\n";
}
void load_four_threads() {
  const std::string name = runner::engine::thread_display_name();
  std::thread threads[4];
  for (int t = 0; t < 4; ++t) {
    threads[t] = std::thread([&name, t] {
      for (int line = 0; line < faults::kLinesPerThread; ++line) {
        // One call per line, so that lines of different threads never mix.
        std::cout << faults::thread_line(name, t, line) << std::flush;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

// --- hostile:: -------------------------------------------------------------

__attribute__((noinline, no_sanitize("address"))) int recurse_forever(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (g_one == 0) {
    return frame[0];
  }
  return recurse_forever(depth + 1) + frame[0];
}
void hostile_overflow_in_started_thread() {
  std::cout << "before the overflow\n";
  std::thread([] { (void)recurse_forever(0); }).join();
}

// The process's mapped KiB, from /proc/self/maps: all of it, and the
// writable part.
struct MappedKib {
  long all = -1;
  long writable = -1;
};
MappedKib mapped_kib() {
  std::ifstream maps("/proc/self/maps");
  MappedKib kib;
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) {
      continue;
    }
    const long size = static_cast<long>((end - start) / 1024);
    kib.all = std::max(kib.all, 0L) + size;
    kib.writable = std::max(kib.writable, 0L) + (perms[0] == 'r' && perms[1] == 'w' ? size : 0);
  }
  return kib;
}
// Each started thread gets an alternate signal stack; ended, it must give
// it back: 2,000 of them kept would add 125 MiB, both mapped and writable.
// Each measure alone grows for other reasons: a thread taking a fresh malloc
// arena reserves 64 MiB it cannot write (a spare thread of the runner
// starting meanwhile can take the arena a joined thread left), and
// ThreadSanitizer makes its reserved memory writable as threads come and go.
// So the growth that counts is the smaller of the two.
void hostile_many_started_threads() {
  std::thread([] {}).join();  // the first stack, and the thread cache, are set up
  const MappedKib before = mapped_kib();
  for (int i = 0; i < 2000; ++i) {
    std::thread([] {}).join();
  }
  const MappedKib after = mapped_kib();
  const long growth = std::min(after.all - before.all, after.writable - before.writable);
  if (before.all < 0 || growth > 32 * 1024) {
    runner::fail_check("the mappings grew by " + std::to_string(growth) + " KiB");
  }
}

void hostile_wide_streams() {
  std::cout << "narrow cout\n";
  std::wcout << L"wcout \u00e9\n";
  std::printf("narrow printf\n");
  std::wprintf(L"wprintf %ls %d\n", L"\u00fc", 7);
  std::fwprintf(stderr, L"fwprintf stderr \u20ac\n");
  std::wcerr << L"wcerr \U0001F600\n";
  std::wclog << L"wclog " << 42 << L'\n';
  std::fputws(L"fputws\n", stdout);
  std::putwchar(L'!');
  std::cout << "\n";
  runner::fail_check("printed wide");
}

// The _unlocked wide calls: glibc's own would touch the wide buffers that the
// capture's byte-oriented streams do not have.
void hostile_wide_unlocked() {
  std::printf("narrow\n");
  ::putwc_unlocked(L'p', stdout);
  ::putwchar_unlocked(L'\u00e9');
  ::fputwc_unlocked(L'\n', stdout);
  ::fputws_unlocked(L"fputws_unlocked \u20ac\n", stdout);
  ::fputws_unlocked(L"stderr ", stderr);
  ::putwc_unlocked(L'\U0001F600', stderr);
  ::fputwc_unlocked(L'\n', stderr);
  runner::fail_check("printed wide, unlocked");
}

void hostile_exit_a_fails() {
  runner::fail_check("a failure before the exit");
}
void hostile_exit_b_calls_exit() {
  std::cout << "about to exit\n";
  std::exit(0);
}
void hostile_exit_c_calls_quick_exit() {
  std::printf("about to quick_exit\n");
  std::quick_exit(3);
}

void hostile_tail_printf() {
  std::printf("tail");
  runner::fail_check("after the tail");
}
void hostile_tail_cout() {
  std::cout << "tail";
  runner::fail_check("after the tail");
}

void hostile_fork_child_prints() {
  const pid_t child = ::fork();
  if (child == 0) {
    std::printf("printf from the child\n");
    std::cout << "cout from the child\n";
    // Ends the child alone, not the run. (quick_exit: exit() would run the
    // leak check of a sanitizer build, which a forked copy of a busy process
    // cannot pass.)
    std::quick_exit(0);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    runner::fail_check("the child ended with status " + std::to_string(status));
  }
}

// exit_during_fork_a's exit() has begun ending the run.
std::atomic<bool> g_exit_began{false};

// Prints a marker and enough output that writing it out while dying fills
// the pipe (the test stops reading at the marker), then calls exit().
void hostile_exit_during_fork_a_exits() {
  std::printf("%s", faults::kDyingMarker);
  for (std::size_t i = 0; i < faults::kDyingLines; ++i) {
    std::printf("%s", faults::big_output_line(i).c_str());
  }
  g_exit_began.store(true);
  std::exit(0);
}
// Forks while the other check's exit() is writing out its output: the child
// prints on standard error and ends.
void hostile_exit_during_fork_b_forks() {
  while (!g_exit_began.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const pid_t child = ::fork();
  if (child == 0) {
    std::fprintf(stderr, "stderr from the child\n");
    std::quick_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  for (;;) {  // the run ends through the other check's exit()
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void hostile_env_a_sets_backtrace() {
  ::setenv("QUOR_BACKTRACE", "1", 1);
}
void hostile_env_b_fails() {
  runner::fail_check("fails after the setenv");
}

// --- nocapture:: (run with capture off) -------------------------------------

// Another thread's whole line comes while this thread's line is half printed.
void nocapture_line_in_pieces() {
  std::cout << "first half, ";
  std::thread([] { std::cout << "another thread's line\n"; }).join();
  std::cout << "second half\n";
}
void nocapture_partial_line_then_abort() {
  std::cout << "a partial line";
  std::abort();
}

// --- null_what:: -----------------------------------------------------------

void null_what_throws() {
  std::cout << "before the throw\n";
  throw NullWhatError();
}
// Uncaught on a thread of its own: the process ends through std::terminate.
void null_what_thread_throws() {
  std::cout << "before the thread\n";
  std::thread([] { throw NullWhatError(); }).join();
}

// --- spawn:: ---------------------------------------------------------------

void report_thread() {
  std::printf("on the main thread: %s\nshown as: %s\n",
              pthread_equal(pthread_self(), g_main_thread) != 0 ? "yes" : "no",
              runner::engine::thread_display_name().c_str());
}
void spawn_reports_thread() {
  report_thread();
}
void spawn_fails() {
  report_thread();
  runner::fail_check("failed where it ran");
}

// --- the table --------------------------------------------------------------

std::vector<std::string> g_names;  // storage of generated names

runner::CheckEntry entry(std::string_view name, runner::CheckFn body,
                         runner::ShouldPanic should_panic = runner::ShouldPanic::no()) {
  runner::CheckEntry e;
  e.desc.should_panic = should_panic;
  e.desc.name = name;
  e.desc.source_path = "tests/process/faults/faults_fixture.cpp";
  e.desc.start_line = 1;
  e.desc.start_col = 1;
  e.check = body;
  return e;
}

std::vector<runner::CheckEntry> build_table() {
  std::vector<runner::CheckEntry> table = {
      entry("big::prints_then_fails", big_prints_then_fails),
      entry("big::prints_then_passes", big_prints_then_passes),
      entry("crash::0_passes_a", crash_passes),
      entry("crash::0_passes_b", crash_passes),
      entry("crash::0_passes_c", crash_passes),
      entry("crash::aborts", crash_aborts),
      entry("crash::assert_fails", faults_assert_fails),
      entry("crash::big_then_null_deref", crash_big_then_null_deref),
      entry("crash::null_deref", crash_null_deref),
      entry("crash::terminates", crash_terminates),
      entry("fast::a_passes", fast_passes),
      entry("fast::b_sleeps_forever_1", fast_sleeps_forever),
      entry("fast::b_sleeps_forever_2", fast_sleeps_forever),
      entry("fast::c_fails", fast_fails),
      entry("fast::d_sleeps_forever_3", fast_sleeps_forever),
      entry("fast::d_sleeps_forever_4", fast_sleeps_forever),
      entry("hostile::env_a_sets_backtrace", hostile_env_a_sets_backtrace),
      entry("hostile::env_b_fails", hostile_env_b_fails),
      entry("hostile::exit_a_fails", hostile_exit_a_fails),
      entry("hostile::exit_b_calls_exit", hostile_exit_b_calls_exit),
      entry("hostile::exit_c_calls_quick_exit", hostile_exit_c_calls_quick_exit),
      entry("hostile::exit_during_fork_a_exits", hostile_exit_during_fork_a_exits),
      entry("hostile::exit_during_fork_b_forks", hostile_exit_during_fork_b_forks),
      entry("hostile::fork_child_prints", hostile_fork_child_prints),
      entry("hostile::many_started_threads", hostile_many_started_threads),
      entry("hostile::overflow_in_started_thread", hostile_overflow_in_started_thread),
      entry("hostile::tail_cout", hostile_tail_cout),
      entry("hostile::tail_printf", hostile_tail_printf),
      entry("hostile::wide_streams", hostile_wide_streams),
      entry("hostile::wide_unlocked", hostile_wide_unlocked),
      entry("late::a_leaves_a_printer", late_leaves_a_printer),
      entry("names::grandchild_thread_fails", names_grandchild_thread_fails),
      entry("names::started_thread_fails", names_started_thread_fails),
      entry("nocapture::line_in_pieces", nocapture_line_in_pieces),
      entry("nocapture::partial_line_then_abort", nocapture_partial_line_then_abort),
      entry("null_what::fails", null_what_throws),
      entry("null_what::should_panic", null_what_throws, runner::ShouldPanic::yes()),
      entry("null_what::should_panic_with_message", null_what_throws,
            runner::ShouldPanic::with_message("a message")),
      entry("null_what::thread_throws", null_what_thread_throws),
      entry("orphan::a_leaves_a_thread", orphan_a_leaves_a_thread),
      entry("orphan::b_waits_for_the_end", orphan_b_waits_for_the_end),
      entry("spawn::fails", spawn_fails),
      entry("spawn::reports_thread", spawn_reports_thread),
      entry("tassert::assert_ends_the_thread_only", tassert_assert_ends_the_thread_only),
      entry("tassert::expect_on_started_thread", tassert_expect_on_started_thread),
      entry("tassert::late_a_leaves_a_thread", tassert_late_a_leaves_a_thread),
      entry("tassert::late_b_waits_for_them", tassert_late_b_waits_for_them),
      entry("tassert::several_threads", tassert_several_threads),
  };
  g_names.reserve(faults::kLateOwnChecks + faults::kTrivialChecks + faults::kThreadedChecks);
  for (std::size_t i = 0; i < faults::kLateOwnChecks; ++i) {
    table.push_back(entry(g_names.emplace_back(faults::late_own_name(i)), late_own_line));
  }
  for (std::size_t i = 0; i < faults::kTrivialChecks; ++i) {
    table.push_back(entry(g_names.emplace_back(faults::trivial_name(i)), load_prints_name));
  }
  for (std::size_t i = 0; i < faults::kThreadedChecks; ++i) {
    table.push_back(entry(g_names.emplace_back(faults::threaded_name(i)), load_four_threads));
  }
  std::sort(table.begin(), table.end(),
            [](const runner::CheckEntry& a, const runner::CheckEntry& b) {
              return a.desc.name < b.desc.name;
            });
  return table;
}

// Refuses the first `would_block` spawns with EAGAIN (and every spawn for
// the check `would_block_for`, and every spare beside it), or every spawn
// with `refusal` when that is set; otherwise hands over to the real threads.
class RefusingFactory final : public runner::ThreadFactory {
 public:
  RefusingFactory(long would_block, int refusal, std::string would_block_for = {})
      : would_block_(would_block),
        refusal_(refusal),
        would_block_for_(std::move(would_block_for)) {}
  std::error_code spawn(const std::string& name, std::size_t stack_size, std::function<void()> body,
                        runner::JoinHandle& handle) override {
    if (refusal_ != 0) {
      return {refusal_, std::system_category()};
    }
    // Spares (created before their check, with no name) are refused too,
    // so that the check's own thread is asked for by its name.
    if (!would_block_for_.empty() && (name == would_block_for_ || name.empty())) {
      return {EAGAIN, std::system_category()};
    }
    if (refused_.fetch_add(1) < would_block_) {
      return {EAGAIN, std::system_category()};
    }
    return runner::engine::system_thread_factory().spawn(name, stack_size, std::move(body), handle);
  }

 private:
  long would_block_;
  int refusal_;
  std::string would_block_for_;
  std::atomic<long> refused_{0};
};

}  // namespace

void faults_assert_fails() {
  prints_before_crash();
  assert(g_one == 2);  // faults_fixture: failing assert
}

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  g_main_thread = pthread_self();
  static const std::vector<runner::CheckEntry> table = build_table();
  if (table.size() != faults::kTableSize) {
    std::fprintf(stderr, "faults_fixture: the table holds %zu checks, not %zu\n", table.size(),
                 faults::kTableSize);
    return 2;
  }

  // Objects that abandoned checks may still use live for the whole process.
  static RefusingFactory threads = [] {
    const char* mode = std::getenv("FAULTS_SPAWN");
    const std::string_view text = mode != nullptr ? mode : "";
    if (text == "refused") {
      return RefusingFactory(0, EPERM);
    }
    if (text.rfind("would_block_for:", 0) == 0) {
      return RefusingFactory(0, 0, std::string(text.substr(std::strlen("would_block_for:"))));
    }
    if (text.rfind("would_block:", 0) == 0) {
      return RefusingFactory(std::atol(mode + std::strlen("would_block:")), 0);
    }
    return RefusingFactory(0, 0);
  }();

  // The same world as the process-facing entry, apart from the threads.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::vector<std::string> args(argv, argv + argc);
  static const runner::ProcessEnv env;
  static runner::app::FdOutput out(STDOUT_FILENO);
  static runner::app::FdOutput err(STDERR_FILENO);
  const runner::RunnerWorld world{
      env,
      out,
      err,
      ::isatty(STDOUT_FILENO) == 1,
      runner::steady_monotonic_clock(),
      threads,
      runner::system_wall_clock(),
      [] { return runner::options::available_processors(); },
      [](bool capture) { runner::engine::install_process_hooks(capture); }};
  const int status = runner::run_main(table, args, world);
  std::cout.flush();
  std::fflush(nullptr);
  // Abandoned checks and leftover printers may still run: no static teardown.
  std::_Exit(status);
}
