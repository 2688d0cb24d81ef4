// One of the two files of the module gamma.
#include <runner/assert.hpp>
#include <runner/register.hpp>

ORVEX_CHECK_IN(gamma, two) {
  ORVEX_ASSERT_TRUE(2 < 3);
}
