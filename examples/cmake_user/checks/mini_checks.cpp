// The example's checks: every kind the runner knows, all passing. The
// program's `main` comes from orvex::runner_main.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mini.hpp"
#include "runner/assert.hpp"
#include "runner/register.hpp"

// Unit checks, named "gcd::..." by their module path.
ORVEX_CHECK_IN(gcd, of_coprimes) {
  ORVEX_ASSERT_EQ(mini::gcd(9, 28), 1u);
}

ORVEX_CHECK_IN(gcd, with_zero) {
  ORVEX_EXPECT_EQ(mini::gcd(0, 7), 7u);
  ORVEX_EXPECT_EQ(mini::gcd(7, 0), 7u);
  ORVEX_EXPECT_EQ(mini::gcd(0, 0), 0u);
}

ORVEX_CHECK_IN(mean, of_three) {
  ORVEX_ASSERT_NEAR(mini::mean({0.1, 0.2, 0.3}), 0.2, 1e-12);
}

ORVEX_CHECK_IN(mean, of_nothing_throws) {
  ORVEX_ASSERT_THROWS_WITH((void)mini::mean({}), std::invalid_argument, "mean of no values");
}

// What a check prints is captured, also from the threads it starts, and
// shown only when it fails (or with --show-output).
ORVEX_CHECK_IN(stack, pops_in_reverse_order) {
  mini::Stack s;
  std::thread pusher([&s] {
    for (int i = 1; i <= 3; ++i) {
      s.push(i);
    }
    std::printf("pushed %zu values\n", s.size());
  });
  pusher.join();
  std::vector<int> popped;
  while (s.size() != 0) {
    popped.push_back(s.pop());
  }
  ORVEX_ASSERT_RANGE_EQ(popped, (std::vector<int>{3, 2, 1}));
}

// Expected to stop with a failure: any failure, or one whose message holds
// the text given.
ORVEX_CHECK_IN(stack, pop_on_empty_stops, runner::should_panic()) {
  mini::Stack s;
  (void)s.pop();
}

ORVEX_CHECK_IN(stack, pop_on_empty_names_the_fault, runner::should_panic("empty stack")) {
  mini::Stack s;
  (void)s.pop();
}

// Not run unless asked for (--ignored or --include-ignored).
ORVEX_CHECK_IN(slug, of_a_whole_book, runner::ignore("takes minutes")) {
  std::string book(1 << 20, 'a');
  ORVEX_ASSERT_EQ(mini::slugify(book).size(), book.size());
}

ORVEX_CHECK_IN(slug, not_yet_written, runner::ignore()) {
  ORVEX_ASSERT_TRUE(false);
}

// One check per row, named "slug::cases::{row name}".
struct SlugCase {
  std::string_view name;
  std::string_view text;
  std::string_view want;
};
constexpr std::array<SlugCase, 4> kSlugCases{{
    {"plain", "hello", "hello"},
    {"punctuation", "Hello, World!", "hello-world"},
    {"edges", "  --a b--  ", "a-b"},
    {"empty", "", ""},
}};

ORVEX_CHECK_TABLE_IN(slug, cases, kSlugCases, row) {
  ORVEX_EXPECT_EQ(mini::slugify(row.text), row.want);
}

// A fixture: built before the body, on the check's own thread, and
// destroyed after it.
struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mini-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// An integration check: it goes through the file system.
ORVEX_CHECK_F_IN(files, TempDir, slug_survives_a_file, runner::integration()) {
  const std::filesystem::path file = path / "title.txt";
  std::ofstream(file) << mini::slugify("A Title");
  std::ifstream in(file);
  std::string back;
  std::getline(in, back);
  ORVEX_ASSERT_EQ(back, "a-title");
}

// A documentation example, named as the place it documents.
ORVEX_CHECK(slugify_doc, runner::doc(), runner::named("src/mini.hpp - mini::slugify (line 17)")) {
  ORVEX_ASSERT_EQ(mini::slugify("Hello, World!"), "hello-world");
}

// A benchmark: measured with --bench, run once as a check otherwise.
ORVEX_BENCH_IN(bench, gcd_of_fibonacci) {
  b.iter([] {
    volatile unsigned r = mini::gcd(832040, 514229);
    (void)r;
  });
}
