// The differential's table of checks: one check per behaviour a report shows
// (passing, failing each way, printing each way, ignored, should_panic, kinds
// and labels, escapes, benchmarks, a crash on request). tests/differential/run
// builds it with a generated table of more checks (table.cpp) against each
// tree, as any project that registers checks would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/assert.hpp"
#include "runner/failure.hpp"
#include "runner/register.hpp"

namespace {

void nap(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Counter {
  int value = 41;
  Counter() { std::cout << "fixture set up\n"; }
  ~Counter() { std::cout << "fixture torn down\n"; }
};

struct Row {
  const char* name;
  int in;
  int want;
};
constexpr Row kSquares[] = {{"zero", 0, 0}, {"one", 1, 1}, {"two", 2, 5}};

}  // namespace

ORVEX_CHECK_IN(alpha, passes) {
  ORVEX_ASSERT_EQ(2 + 2, 4);
}

ORVEX_CHECK_IN(alpha, prints_line) {
  std::cout << "a line on stdout" << std::endl;
}

ORVEX_CHECK_IN(alpha, prints_partial_line) {
  std::printf("no line feed after this");
  std::fflush(stdout);
}

ORVEX_CHECK_IN(alpha, prints_stderr) {
  std::cerr << "a line on stderr\n";
  std::fputs("and a partial one", stderr);
}

ORVEX_CHECK_IN(alpha, prints_then_fails) {
  std::cout << "before the failure (stdout)\n";
  std::cerr << "before the failure (stderr)\n";
  std::printf("printf %d%s", 42, "\n");
  ORVEX_ASSERT_EQ(1 + 1, 3);
}

ORVEX_CHECK_IN(beta, assert_eq_fails) {
  ORVEX_ASSERT_EQ(std::string("left"), "right");
}

ORVEX_CHECK_IN(beta, expect_reports_each) {
  ORVEX_EXPECT_EQ(1, 2);
  ORVEX_EXPECT_RANGE_EQ((std::vector<int>{1, 2, 3}), (std::vector<int>{1, 2, 4}));
  ORVEX_EXPECT_NEAR(0.1 + 0.2, 0.4, 1e-12);
}

ORVEX_CHECK_IN(beta, fail_check_message) {
  runner::fail_check("stopped on purpose");
}

ORVEX_CHECK_IN(beta, throws_int) {
  throw 42;
}

ORVEX_CHECK_IN(beta, throws_runtime_error) {
  std::cout << "about to throw\n";
  throw std::runtime_error("disk on fire");
}

ORVEX_CHECK_IN(delta, ignored_fails, runner::ignore()) {
  ORVEX_ASSERT_TRUE(false);
}

ORVEX_CHECK_IN(delta, ignored_plain, runner::ignore()) {}

ORVEX_CHECK_IN(delta, ignored_prints, runner::ignore("slow")) {
  std::cout << "an ignored check ran\n";
}

ORVEX_CHECK_IN(delta, ignored_reason, runner::ignore("needs a network")) {}

ORVEX_CHECK_IN(epsilon, compile_fail_label, runner::compile_fail()) {}

ORVEX_CHECK(epsilon_doc, runner::doc(), runner::named("epsilon::doc - an example")) {}

ORVEX_CHECK_IN(epsilon, integration_fails, runner::integration()) {
  ORVEX_ASSERT_GT(1, 2);
}

ORVEX_CHECK_IN(epsilon, integration_passes, runner::integration()) {}

ORVEX_CHECK_IN(epsilon, no_run_label, runner::no_run()) {}

ORVEX_CHECK_IN(eta, escapes_in_output) {
  std::cout << "quote \" backslash \\ tab \t escape \x1b[1m del \x7f\n";
  std::cout << "ill-formed \xff\xfe and \xe2\x82 and cdata ]]> and <?xml\n";
  ORVEX_ASSERT_TRUE(false);
}

ORVEX_CHECK(eta_name, runner::named("eta::name \"quoted\" <&> tab\t")) {
  std::cout << "named\n";
}

ORVEX_CHECK_IN(gamma, should_panic_any, runner::should_panic()) {
  throw std::runtime_error("any failure");
}

ORVEX_CHECK_IN(gamma, should_panic_non_text, runner::should_panic("seven")) {
  throw 7;
}

ORVEX_CHECK_IN(gamma, should_panic_returns, runner::should_panic()) {}

ORVEX_CHECK_IN(gamma, should_panic_text, runner::should_panic("expected text")) {
  runner::fail_check("with the expected text inside");
}

ORVEX_CHECK_IN(gamma, should_panic_wrong_text, runner::should_panic("other \"text\"")) {
  runner::fail_check("something else\nentirely");
}

ORVEX_CHECK_IN(iota, thread_prints_then_fails) {
  std::thread child([] { std::cout << "from a thread the check started\n"; });
  child.join();
  std::cerr << "back on the check's thread\n";
  ORVEX_ASSERT_EQ(child.joinable(), true);
}

ORVEX_CHECK_IN(iota, big_output) {
  for (int i = 0; i < 200; ++i) {
    std::cout << "line " << i << " of a long output, sixty-four bytes or so......\n";
  }
  ORVEX_ASSERT_EQ(0, 1);
}

ORVEX_CHECK_F_IN(kappa, Counter, fixture_check) {
  ORVEX_ASSERT_EQ(value, 41);
}

ORVEX_CHECK_TABLE_IN(kappa, squares, kSquares, row) {
  ORVEX_EXPECT_EQ(row.in * row.in, row.want);
}

// Slower than every time threshold the corpus sets (critical 40 ms), which
// the other checks stay well below.
ORVEX_CHECK_IN(timed, slow_unit) {
  nap(60);
}

ORVEX_CHECK_IN(timed, slow_integration, runner::integration()) {
  nap(60);
}

// Dies by a failure that cannot be caught where DIFFERENTIAL_CRASH says:
// "self" on the check's thread, "child" on a thread it starts and joins,
// "late" on a thread it starts that dies after the check has ended, while
// waits_on_request keeps the run going.
ORVEX_CHECK_IN(zcrash, aborts_on_request) {
  std::cout << "captured before the crash\n";
  const char* where = std::getenv("DIFFERENTIAL_CRASH");
  const std::string how = where == nullptr ? "" : where;
  if (how == "self") {
    std::abort();
  }
  if (how == "child") {
    std::thread([] {
      std::cout << "the child is about to die\n";
      std::abort();
    }).join();
  }
  if (how == "late") {
    std::thread([] {
      nap(50);
      std::cout << "printed after the check ended\n";
      std::abort();
    }).detach();
  }
}

ORVEX_CHECK_IN(zcrash, waits_on_request) {
  if (std::getenv("DIFFERENTIAL_CRASH") != nullptr) {
    nap(400);
  }
}

ORVEX_BENCH_IN(bench, counts) {
  b.iter([] {
    volatile int sum = 0;
    for (int i = 0; i < 64; ++i) {
      sum = sum + i;
    }
  });
}

ORVEX_BENCH_IN(bench, fails) {
  throw std::runtime_error("a benchmark that fails");
}

ORVEX_BENCH_IN(bench, ignored, runner::ignore("not today")) {}

ORVEX_BENCH_IN(bench, with_bytes) {
  b.set_bytes(1 << 20);
  b.iter([] {
    volatile int x = 0;
    x = x + 1;
  });
}
