// Registered checks of one file: orvex_cc_test makes them a target of their
// own, run by the `main` of @checks//runner:main.
#include <runner/assert.hpp>
#include <runner/failure.hpp>
#include <runner/register.hpp>

ORVEX_CHECK_IN(math, adds) {
  ORVEX_ASSERT_EQ(2 + 2, 4);
}
ORVEX_CHECK_IN(math, halves, runner::should_panic("odd")) {
  runner::fail_check("odd");
}
