// Registered checks of another file, another target.
#include <runner/assert.hpp>
#include <runner/register.hpp>
#include <string>

ORVEX_CHECK_IN(text, joins) {
  ORVEX_ASSERT_EQ(std::string("ab") + "c", "abc");
}
ORVEX_CHECK_IN(text, upper, runner::ignore("not written yet")) {}
