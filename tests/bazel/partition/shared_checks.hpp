// Checks registered in a header: every file that includes it registers them
// again, so two targets built from such files both run them.
#pragma once

#include <runner/assert.hpp>
#include <runner/register.hpp>

ORVEX_CHECK_IN(shared, divides) {
  ORVEX_ASSERT_EQ(8 / 2, 4);
}
