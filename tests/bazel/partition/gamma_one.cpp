// One of the two files of the module gamma.
#include <runner/assert.hpp>
#include <runner/register.hpp>

ORVEX_CHECK_IN(gamma, one) {
  ORVEX_ASSERT_TRUE(1 < 2);
}
