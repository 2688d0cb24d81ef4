// Checks of one file, a target of their own; the header's checks come too.
#include <runner/assert.hpp>
#include <runner/register.hpp>

#include "tests/bazel/partition/shared_checks.hpp"

ORVEX_CHECK_IN(beta, multiplies) {
  ORVEX_ASSERT_EQ(3 * 4, 12);
}
