// Checks that fail on purpose, in a program of their own with its own
// `main`, to show what a failure reports. The example's CI compares these
// outcomes and messages with what it expects.
#include <stdexcept>
#include <string>
#include <vector>

#include "mini.hpp"
#include "runner/assert.hpp"
#include "runner/main.hpp"
#include "runner/register.hpp"

ORVEX_CHECK_IN(failing, assert_stops_at_the_first) {
  ORVEX_ASSERT_EQ(mini::gcd(12, 18), 5u);
  ORVEX_ASSERT_EQ(1, 2);  // never reached
}

ORVEX_CHECK_IN(failing, expect_reports_every_failure) {
  ORVEX_EXPECT_EQ(mini::slugify("A B"), "a_b");
  ORVEX_EXPECT_RANGE_EQ((std::vector<int>{1, 2, 3}), (std::vector<int>{1, 2, 4}));
}

ORVEX_CHECK_IN(failing, should_panic_but_returns, runner::should_panic()) {
  ORVEX_ASSERT_EQ(mini::gcd(4, 6), 2u);
}

ORVEX_CHECK_IN(failing, throws_something_else) {
  throw std::runtime_error("disk on fire");
}

ORVEX_CHECK_IN(failing, zz_passes) {
  ORVEX_ASSERT_EQ(mini::gcd(4, 6), 2u);
}

int main(int argc, char** argv) {
  runner::run_registered_and_exit(argc, argv);
}
