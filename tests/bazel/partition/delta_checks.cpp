// Includes the header beta_checks.cpp includes too.
#include <runner/assert.hpp>
#include <runner/register.hpp>

#include "tests/bazel/partition/shared_checks.hpp"

ORVEX_CHECK_IN(delta, negates) {
  ORVEX_ASSERT_EQ(-(-1), 1);
}
