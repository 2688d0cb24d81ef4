// A table of checks that pass, fail with output, expect failures, are
// ignored, take long, never end, and one benchmark: the end-to-end tests run
// this executable to see the runner's paths that the built-in table lacks.
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runner/failure.hpp"
#include "runner/run_main.hpp"

namespace fixture {

// A handled signal makes pause return, so the loop goes back to waiting and the body never
// returns.
void blocks_forever() {
  for (;;) {
    ::pause();
  }
}
void fails_with_output() {
  std::cout << "to stdout\n";
  std::cerr << "to stderr\n";
  runner::fail_check("expected failure");
}
void ignored_with_reason() {}
// Each pass adds 1024 values of 3, giving 3072, and the declared size is 1024 * 4 = 4096 bytes.
// The volatile store keeps the compiler from dropping the sum as unused.
void measures_sum(runner::Bencher& b) {
  std::vector<std::uint32_t> values(1024, 3);
  b.set_bytes(values.size() * sizeof(std::uint32_t));
  b.iter([&] {
    volatile std::uint32_t sum = std::accumulate(values.begin(), values.end(), 0u);
    (void)sum;
  });
}
// The table expects the message "overflow", which occurs inside this exception's text.
void panics_as_expected() {
  throw std::overflow_error("arithmetic overflow");
}
void passes() {}
void should_panic_but_passes() {}
void slow_80ms() {
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

// start_col is fixed at 6, and end_col adds the length of the whole name, prefix included:
// "fixture::passes" has 15 characters, so it ends at column 21.
constexpr runner::CheckDesc desc(std::string_view name, std::size_t line) {
  runner::CheckDesc d;
  d.name = name;
  d.source_path = "tests/process/e2e/engine_fixture.cpp";
  d.start_line = line;
  d.start_col = 6;
  d.end_line = line;
  d.end_col = 6 + name.size();
  return d;
}

constexpr runner::CheckEntry check(runner::CheckDesc d, runner::CheckFn fn) {
  return runner::CheckEntry{d, runner::BodyKind::Check, fn, nullptr};
}

// Changes its own copy and returns it, so it can wrap desc() inside the constant table.
constexpr runner::CheckDesc ignored(runner::CheckDesc d) {
  d.ignore = true;
  d.ignore_message = "needs hardware";
  return d;
}

constexpr runner::CheckDesc expecting(runner::CheckDesc d, runner::ShouldPanic panic) {
  d.should_panic = panic;
  return d;
}

// Sorted by name, bytewise.
constexpr std::array kTable = {
    check(desc("fixture::blocks_forever", 19), blocks_forever),
    check(desc("fixture::fails_with_output", 24), fails_with_output),
    check(ignored(desc("fixture::ignored_with_reason", 29)), ignored_with_reason),
    runner::CheckEntry{desc("fixture::measures_sum", 30), runner::BodyKind::Benchmark, nullptr,
                       measures_sum},
    check(expecting(desc("fixture::panics_as_expected", 38),
                    runner::ShouldPanic::with_message("overflow")),
          panics_as_expected),
    check(desc("fixture::passes", 39), passes),
    check(expecting(desc("fixture::should_panic_but_passes", 40), runner::ShouldPanic::yes()),
          should_panic_but_passes),
    check(desc("fixture::slow_80ms", 41), slow_80ms),
};

}  // namespace fixture

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = runner::run_main(fixture::kTable, argc, argv);
  // _Exit flushes no streams, so the C++ and C buffers must be written out before it.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
