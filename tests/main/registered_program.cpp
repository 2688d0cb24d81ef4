// A program of registered checks and nothing else: `main` comes from
// runner_main. The harness tests run it as a child process.
#include <cstdio>
#include <runner/assert.hpp>
#include <runner/register.hpp>
#include <string>
#include <vector>

ORVEX_CHECK_IN(prog, passes) {
  ORVEX_ASSERT_EQ(2 + 2, 4);
}

ORVEX_CHECK_IN(prog, records_two) {
  const std::vector<int> v{1, 2};
  ORVEX_EXPECT_EQ(v.size(), 3u);  // marker: first expect
  ORVEX_EXPECT_RANGE_EQ(v, (std::vector<int>{1, 3}));
  std::printf("still running\n");
}

ORVEX_CHECK_IN(prog, panics_as_told, runner::should_panic("left: 1")) {
  ORVEX_ASSERT_EQ(1, 2);
}

ORVEX_CHECK_IN(prog, skipped, runner::ignore("not here")) {}

struct Row {
  const char* name;
  int in;
  int want;
};
constexpr Row kRows[] = {{"even", 2, 0}, {"odd", 3, 0}};
ORVEX_CHECK_TABLE_IN(prog, remainder, kRows, row) {
  ORVEX_ASSERT_EQ(row.in % 2, row.want);  // marker: row
}
