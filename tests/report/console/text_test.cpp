// The shared text rules: durations, thousands separators, benchmark samples
// text and the test line head.
#include "runner/report/text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace runner::report {
namespace {

// Gives the C library's own rounding as the reference value. snprintf cuts the text at the buffer
// size instead of overrunning it, and 128 characters leave ample room for the second counts used
// here.
std::string printf_fixed(double value, int decimals) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Duration is given as seconds and nanoseconds. The two expected texts are independent, each
// rounded from the full value: 5 ms gives "0.005" and "0.01".
struct DurationCase {
  std::string_view name;
  Duration d;
  std::string_view three;
  std::string_view two;
};
const DurationCase kDurationCases[] = {
    {"zero", {0, 0}, "0.000", "0.00"},
    {"twelve_ms", {0, 12'000'000}, "0.012", "0.01"},
    {"sixty_one_and_a_half", {61, 500'000'000}, "61.500", "61.50"},
    // 0.0045 is just below its decimal value as a double, so it rounds down;
    // 0.9995 is just above, so it carries into the seconds.
    {"half_thousandth_below_as_double", {0, 4'500'000}, "0.004", "0.00"},
    {"half_thousandth_carries", {0, 999'500'000}, "1.000", "1.00"},
    {"carry_into_seconds", {0, 999'600'000}, "1.000", "1.00"},
    {"carry_into_tens", {59, 999'999'999}, "60.000", "60.00"},
    // 0.0625 is exact: a true tie goes to the even digit, as printf does.
    {"exact_tie_to_even", {0, 62'500'000}, "0.062", "0.06"},
    {"one_ns", {0, 1}, "0.000", "0.00"},
    {"five_ms", {0, 5'000'000}, "0.005", "0.01"},
    {"large", {123'456'789, 4'000'000}, "123456789.004", "123456789.00"},
};

TEST(Durations, Table) {
  for (const DurationCase& c : kDurationCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secs_three_decimals(c.d), c.three);
    EXPECT_EQ(secs_two_decimals(c.d), c.two);
  }
}

// printf of the double is the reference; sweep the nanoseconds around every
// rounding boundary of the first second and some later ones.
TEST(Durations, MatchPrintfOfTheDouble) {
  // The spacing between doubles grows with their size, so the same nanoseconds can fall on the
  // other side of a boundary at 86,400 s than at 0 s. That is why several second counts are swept.
  for (std::uint64_t secs : {0ull, 1ull, 59ull, 119ull, 86'400ull}) {
    // Boundaries for three decimals lie at 0.5 ms, 1.5 ms and so on up to 999.5 ms, with seven
    // values tried around each one. The highest, 999,500,003 ns, is still below a second, so the
    // nanosecond part stays in range.
    for (std::uint32_t boundary = 500'000; boundary < 1'000'000'000; boundary += 1'000'000) {
      for (std::uint32_t nanos = boundary - 3; nanos <= boundary + 3; ++nanos) {
        const Duration d{secs, nanos};
        // ASSERT rather than EXPECT: a wrong rounding rule would otherwise report thousands of
        // mismatches.
        ASSERT_EQ(secs_three_decimals(d), printf_fixed(d.as_secs_f64(), 3))
            << secs << "s " << nanos;
      }
    }
    // Two decimals round at the half hundredths: 5 ms, 15 ms and so on up to 995 ms.
    for (std::uint32_t boundary = 5'000'000; boundary < 1'000'000'000; boundary += 10'000'000) {
      for (std::uint32_t nanos = boundary - 3; nanos <= boundary + 3; ++nanos) {
        const Duration d{secs, nanos};
        ASSERT_EQ(secs_two_decimals(d), printf_fixed(d.as_secs_f64(), 2)) << secs << "s " << nanos;
      }
    }
  }
}

// The number is rounded to two decimals before it is grouped, so a carry can add a separator. A
// true tie goes to the even digit: 1234567890.125 is exact as a double and ends in .12.
struct SeparatorCase {
  std::string_view name;
  double n;
  std::string_view want;
};
const SeparatorCase kSeparatorCases[] = {
    {"quarter", 0.25, "0.25"},
    {"five_and_a_quarter", 5.25, "5.25"},
    {"zero", 0, "0.00"},
    {"below_thousand", 999, "999.00"},
    {"below_thousand_rounds_down", 999.994, "999.99"},
    {"thousand", 1000, "1,000.00"},
    {"inner_groups_zero_filled", 1001.5, "1,001.50"},
    {"millions", 1234567.5, "1,234,567.50"},
    {"hundred_thousands", 123456.789, "123,456.79"},
    {"exact_million", 1e6, "1,000,000.00"},
    {"billion", 1e9, "1,000,000,000.00"},
    {"billions_with_groups", 1234567890.125, "1,234,567,890.12"},
    // Above 10^9 the leading group is not split further.
    {"beyond_billions", 12345678901234.0, "12345,678,901,234.00"},
    // A carry out of the decimals reaches the integer groups.
    {"carry_to_thousand", 999.999, "1,000.00"},
    {"carry_inside_group", 1999.999, "2,000.00"},
    {"carry_to_million", 999999.996, "1,000,000.00"},
};

TEST(ThousandsSeparators, Table) {
  for (const SeparatorCase& c : kSeparatorCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_thousands_separators(c.n), c.want);
  }
}

struct SamplesCase {
  std::string_view name;
  BenchSamples samples;
  std::string_view want;
};
// The median is right-aligned in 14 characters: "5.25" gets ten spaces before it and
// "1,234,567.50" gets two. A longer one, such as the 18 characters of the last row, is kept whole
// and pushes the rest along. The deviation has separators but no padding, and a throughput of 0
// drops the MB/s part.
const SamplesCase kSamplesCases[] = {
    {"median_right_aligned", {1234567.5, 0, 0, 0}, "  1,234,567.50 ns/iter (+/- 0.00)"},
    {"small", {5.25, 0.25, 0, 0}, "          5.25 ns/iter (+/- 0.25)"},
    {"deviation_separated", {1000, 2500.5, 0, 0}, "      1,000.00 ns/iter (+/- 2,500.50)"},
    {"throughput", {250, 10, 0, 4000}, "        250.00 ns/iter (+/- 10.00) = 4000 MB/s"},
    {"wider_than_field", {123456789012.0, 1, 0, 0}, "123,456,789,012.00 ns/iter (+/- 1.00)"},
};

TEST(BenchSamplesText, Table) {
  for (const SamplesCase& c : kSamplesCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bench_samples_text(c.samples), c.want);
  }
}

// The name here labels the case in a failure trace; the check's own name is inside desc. The width
// takes effect only when desc.pad_name is set.
struct HeadCase {
  std::string_view name;
  CheckDesc desc;
  std::size_t width;
  std::string_view want;
};

// The edit is a plain function pointer, so the lambdas passed in must not capture anything. It
// runs after the name is set and may change any field.
CheckDesc desc_with(std::string_view name, void (*edit)(CheckDesc&)) {
  CheckDesc d;
  d.name = name;
  edit(d);
  return d;
}

// At most one mode is shown, chosen in the order should_panic, compile_fail, no_run, and an
// ignored check shows none. Padding applies to the name alone and comes before the mode: "a::b" at
// width 6 gets two spaces, then " - compile".
const HeadCase kHeadCases[] = {
    {"plain", desc_with("a::b", [](CheckDesc&) {}), 0, "test a::b ... "},
    {"width_ignored_without_mark", desc_with("a::b", [](CheckDesc&) {}), 10, "test a::b ... "},
    {"padded", desc_with("a::b", [](CheckDesc& d) { d.pad_name = true; }), 8, "test a::b     ... "},
    {"padded_already_wide", desc_with("a::long_name", [](CheckDesc& d) { d.pad_name = true; }), 4,
     "test a::long_name ... "},
    {"should_panic", desc_with("a::p", [](CheckDesc& d) { d.should_panic = ShouldPanic::yes(); }),
     0, "test a::p - should panic ... "},
    {"should_panic_with_message",
     desc_with("a::p", [](CheckDesc& d) { d.should_panic = ShouldPanic::with_message("x"); }), 0,
     "test a::p - should panic ... "},
    {"should_panic_before_compile_fail",
     desc_with("a::p",
               [](CheckDesc& d) {
                 d.should_panic = ShouldPanic::yes();
                 d.compile_fail = true;
                 d.no_run = true;
               }),
     0, "test a::p - should panic ... "},
    {"compile_fail_before_compile",
     desc_with("a::c",
               [](CheckDesc& d) {
                 d.compile_fail = true;
                 d.no_run = true;
               }),
     0, "test a::c - compile fail ... "},
    {"compile", desc_with("a::c", [](CheckDesc& d) { d.no_run = true; }), 0,
     "test a::c - compile ... "},
    {"ignored_shows_no_mode",
     desc_with("a::i",
               [](CheckDesc& d) {
                 d.ignore = true;
                 d.should_panic = ShouldPanic::yes();
               }),
     0, "test a::i ... "},
    {"padded_with_mode",
     desc_with("a::b",
               [](CheckDesc& d) {
                 d.pad_name = true;
                 d.no_run = true;
               }),
     6, "test a::b   - compile ... "},
};

TEST(TestLineHead, Table) {
  for (const HeadCase& c : kHeadCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test_line_head(c.desc, c.width), c.want);
  }
}

// The noun is singular for exactly 1, so 0 takes the plural. The seed is the largest 64-bit
// unsigned value, which a signed or narrower conversion would print wrongly.
TEST(RunningLine, CountsAndSeed) {
  EXPECT_EQ(running_line(0, std::nullopt), "\nrunning 0 tests\n");
  EXPECT_EQ(running_line(1, std::nullopt), "\nrunning 1 test\n");
  EXPECT_EQ(running_line(3, 18446744073709551615ull),
            "\nrunning 3 tests (shuffle seed: 18446744073709551615)\n");
}

}  // namespace
}  // namespace runner::report
