// Checks of one file, a target of their own.
#include <runner/assert.hpp>
#include <runner/register.hpp>

ORVEX_CHECK_IN(alpha, adds) {
  ORVEX_ASSERT_EQ(2 + 2, 4);
}
ORVEX_CHECK_IN(alpha, subtracts) {
  ORVEX_ASSERT_EQ(4 - 2, 2);
}
