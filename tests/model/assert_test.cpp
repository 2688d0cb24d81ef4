// Every message of every assertion, in both families: ORVEX_ASSERT_* throws
// it, ORVEX_EXPECT_* records it inside a check body and throws it outside one.
#include "runner/assert.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/engine/body.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/standard_streams.hpp"
#include "runner/failure.hpp"
#include "runner/model/recorded.hpp"

namespace assert_test {
// The tables pair one assertion, written in its throwing and its recording form, with the single
// message both must give. A shared loop runs the throwing form through thrown_message and the
// recording form inside a fresh RecordingScope, then compares both with that text. Later tests
// cover what a table row can't show: passing assertions, when a streamed message is evaluated,
// source positions, and context lines. The last tests run whole bodies under capture and check how
// recorded failures turn into one stop and one notice.
struct Error {
  int code;
};
// It has no std::exception base, so its text can be reached only through message(). The type sits
// in a named namespace because reports print the full type name, here "assert_test::Messaged".
struct Messaged {
  std::string message() const { return "from message()"; }
};
// what() may give a null pointer; reading it as text would crash.
struct NullWhat : std::exception {
  const char* what() const noexcept override { return nullptr; }
};
}  // namespace assert_test

namespace {

// Each row holds the same assertion in both families.
#define BOTH(kind, ...) \
  [] { ORVEX_ASSERT_##kind(__VA_ARGS__); }, [] { ORVEX_EXPECT_##kind(__VA_ARGS__); }

// One row holds a single expected text for two functions, so the families can't drift apart in
// wording without a failure.
struct MessageCase {
  std::string_view name;
  // These are plain function pointers, and only a lambda without captures converts to one. That is
  // why the operands of the rows are namespace-scope constants or literals.
  void (*stop)();
  void (*record)();
  std::string want;
};

// The names of these constants are part of the expected messages, since an assertion quotes its
// operands as written. Renaming one means changing the rows that use it.
const std::vector<int> kOneTwoThree{1, 2, 3};
const std::vector<int> kOneTwoFour{1, 2, 4};
const std::vector<int> kOneTwo{1, 2};
const char* const kAbc = "abc";
const char* const kAbd = "abd";
const std::string kAbcCopy = "abc";         // the same text at another address
const char kAbcArray[3] = {'a', 'b', 'c'};  // no NUL: the text ends with the array
const char* const kNullText = nullptr;
const char* const kEmpty = "";
const wchar_t* const kWide = L"a";
// NaN is unequal to itself, so the rows with it fail whatever the tolerance: 1e9 in near_nan, 100
// ULPs in near_ulps_nan.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each kind picks one sort of thrown object: standard exceptions, a type without text, a thrown
// string, a message() member, or null text. Any other number is returned without a throw, and
// thrower(9) is used for that. The int result lets a call stand as an ordinary expression inside a
// macro.
int thrower(int kind) {
  switch (kind) {
  case 0:
    throw std::out_of_range("index 7 past the end");
  case 1:
    throw std::runtime_error("runtime");
  case 2:
    throw assert_test::Error{3};
  case 3:
    throw std::string("a thrown string");
  case 4:
    throw assert_test::Messaged{};
  case 5:
    throw assert_test::NullWhat{};
  case 6:
    throw static_cast<const char*>(nullptr);
  default:
    return kind;
  }
}

// Numbers are compared by value: -1 and 4294967295u would be equal after the built-in conversion,
// yet eq_mixed_sign must fail. In near_ulps the right side is three doubles above 1.0, as one step
// there is about 2.2e-16. Both zeros count as one point, so -0.0f and the smallest float 1e-45f
// are 1 ULP apart. When one range is a prefix of the other, the first difference is the shorter
// length: index 2 for {1, 2, 3} against {1, 2}.
const MessageCase kMessageCases[] = {
    {"eq", BOTH(EQ, 1 + 1, 3), "assertion `1 + 1 == 3` failed\n  left: 2\n right: 3"},
    {"eq_doubles", BOTH(EQ, 0.1 + 0.2, 0.3),
     "assertion `0.1 + 0.2 == 0.3` failed\n  left: 0.30000000000000004\n right: 0.3"},
    {"eq_strings", BOTH(EQ, std::string("a\"b"), "a\tb"),
     "assertion `std::string(\"a\\\"b\") == \"a\\tb\"` failed\n  left: \"a\\\"b\"\n right: "
     "\"a\\tb\""},
    {"eq_mixed_sign", BOTH(EQ, -1, 4294967295u),
     "assertion `-1 == 4294967295u` failed\n  left: -1\n right: 4294967295"},
    {"eq_vectors", BOTH(EQ, kOneTwoThree, kOneTwo),
     "assertion `kOneTwoThree == kOneTwo` failed\n  left: {1, 2, 3}\n right: {1, 2}"},
    {"eq_optional", BOTH(EQ, std::optional<int>(1), std::nullopt),
     "assertion `std::optional<int>(1) == std::nullopt` failed\n  left: std::optional(1)\n "
     "right: std::nullopt"},
    {"ne", BOTH(NE, 'x', 'x'), "assertion `'x' != 'x'` failed\n  left: 'x'\n right: 'x'"},
    {"lt", BOTH(LT, 3, 2), "assertion `3 < 2` failed\n  left: 3\n right: 2"},
    {"lt_mixed_sign", BOTH(LT, 1u, -1), "assertion `1u < -1` failed\n  left: 1\n right: -1"},
    {"le", BOTH(LE, 2.5, 2.0), "assertion `2.5 <= 2.0` failed\n  left: 2.5\n right: 2"},
    {"gt", BOTH(GT, 1, 1), "assertion `1 > 1` failed\n  left: 1\n right: 1"},
    {"ge", BOTH(GE, std::string("a"), std::string("b")),
     "assertion `std::string(\"a\") >= std::string(\"b\")` failed\n  left: \"a\"\n right: \"b\""},
    {"true", BOTH(TRUE, kOneTwo.empty()),
     "assertion `kOneTwo.empty()` failed\nexpected: true\n  actual: false"},
    {"true_pointer", BOTH(TRUE, static_cast<const int*>(nullptr)),
     "assertion `static_cast<const int*>(nullptr)` failed\nexpected: true\n  actual: nullptr"},
    {"false", BOTH(FALSE, kOneTwo.size() == 2),
     "assertion `!(kOneTwo.size() == 2)` failed\nexpected: false\n  actual: true"},
    {"near", BOTH(NEAR, 1.0, 1.1, 0.01),
     "assertion `1.0 == 1.1 within 0.01` failed\n      left: 1\n     right: 1.1\n"
     "difference: 0.10000000000000009\n tolerance: 0.01"},
    {"near_nan", BOTH(NEAR, kNan, 1.0, 1e9),
     "assertion `kNan == 1.0 within 1e9` failed\n      left: nan\n     right: 1\n"
     "difference: nan\n tolerance: 1e+09"},
    {"near_infinities", BOTH(NEAR, kInf, -kInf, 1.0),
     "assertion `kInf == -kInf within 1.0` failed\n      left: inf\n     right: -inf\n"
     "difference: inf\n tolerance: 1"},
    {"near_float", BOTH(NEAR, 1.0f, 2.0f, 0.5f),
     "assertion `1.0f == 2.0f within 0.5f` failed\n      left: 1\n     right: 2\n"
     "difference: 1\n tolerance: 0.5"},
    {"near_ulps", BOTH(NEAR_ULPS, 1.0, 1.0000000000000007, 2),
     "assertion `1.0 == 1.0000000000000007 within 2 ULPs` failed\n      left: 1\n"
     "     right: 1.0000000000000007\ndifference: 3 ULPs\n tolerance: 2 ULPs"},
    {"near_ulps_across_zero", BOTH(NEAR_ULPS, -0.0f, 1e-45f, 0),
     "assertion `-0.0f == 1e-45f within 0 ULPs` failed\n      left: -0\n     right: 1e-45\n"
     "difference: 1 ULPs\n tolerance: 0 ULPs"},
    {"near_ulps_nan", BOTH(NEAR_ULPS, kNan, kNan, 100),
     "assertion `kNan == kNan within 100 ULPs` failed\n      left: nan\n     right: nan\n"
     "difference: NaN\n tolerance: 100 ULPs"},
    {"range_eq_element", BOTH(RANGE_EQ, kOneTwoThree, kOneTwoFour),
     "assertion `kOneTwoThree == kOneTwoFour` failed: first difference at index 2\n"
     "  left: {1, 2, 3} (length 3)\n right: {1, 2, 4} (length 3)"},
    {"range_eq_shorter", BOTH(RANGE_EQ, kOneTwoThree, kOneTwo),
     "assertion `kOneTwoThree == kOneTwo` failed: first difference at index 2\n"
     "  left: {1, 2, 3} (length 3)\n right: {1, 2} (length 2)"},
    {"range_eq_longer_after_difference", BOTH(RANGE_EQ, kOneTwo, kOneTwoFour),
     "assertion `kOneTwo == kOneTwoFour` failed: first difference at index 2\n"
     "  left: {1, 2} (length 2)\n right: {1, 2, 4} (length 3)"},
    {"throws_nothing", BOTH(THROWS, thrower(9)),
     "assertion `thrower(9)` failed\nexpected: throws\n  actual: threw nothing"},
    {"throws_as_nothing", BOTH(THROWS_AS, thrower(9), std::out_of_range),
     "assertion `thrower(9)` failed\nexpected: throws std::out_of_range\n  actual: threw nothing"},
    {"throws_as_other_type", BOTH(THROWS_AS, thrower(1), std::out_of_range),
     "assertion `thrower(1)` failed\nexpected: throws std::out_of_range\n"
     "  actual: threw std::runtime_error: \"runtime\""},
    {"throws_as_non_text", BOTH(THROWS_AS, thrower(2), std::logic_error),
     "assertion `thrower(2)` failed\nexpected: throws std::logic_error\n"
     "  actual: threw assert_test::Error"},
    {"throws_with_part_of_the_message",
     BOTH(THROWS_WITH, thrower(0), std::logic_error, "index 7 past the"),
     "assertion `thrower(0)` failed\nexpected: throws std::logic_error with the message "
     "\"index 7 past the\"\n  actual: threw std::out_of_range: \"index 7 past the end\""},
    {"throws_with_more_than_the_message",
     BOTH(THROWS_WITH, thrower(0), std::logic_error, "index 7 past the end."),
     "assertion `thrower(0)` failed\nexpected: throws std::logic_error with the message "
     "\"index 7 past the end.\"\n  actual: threw std::out_of_range: \"index 7 past the end\""},
    {"throws_with_message_member", BOTH(THROWS_WITH, thrower(4), assert_test::Messaged, "from"),
     "assertion `thrower(4)` failed\nexpected: throws assert_test::Messaged with the message "
     "\"from\"\n  actual: threw assert_test::Messaged"},
    {"throws_with_thrown_text", BOTH(THROWS_WITH, thrower(3), std::exception, "a thrown string"),
     "assertion `thrower(3)` failed\nexpected: throws std::exception with the message "
     "\"a thrown string\"\n  actual: threw std::__cxx11::basic_string<char, "
     "std::char_traits<char>, std::allocator<char> >: \"a thrown string\""},
    {"throws_with_nothing", BOTH(THROWS_WITH, thrower(9), std::exception, "x"),
     "assertion `thrower(9)` failed\nexpected: throws std::exception with the message "
     "\"x\"\n  actual: threw nothing"},
    {"throws_with_null_what", BOTH(THROWS_WITH, thrower(5), assert_test::NullWhat, ""),
     "assertion `thrower(5)` failed\nexpected: throws assert_test::NullWhat with the message "
     "\"\"\n  actual: threw assert_test::NullWhat"},
    {"throws_with_substr_other_text",
     BOTH(THROWS_WITH_SUBSTR, thrower(0), std::logic_error, "before"),
     "assertion `thrower(0)` failed\nexpected: throws std::logic_error with a message "
     "containing \"before\"\n  actual: threw std::out_of_range: \"index 7 past the end\""},
    {"throws_with_substr_message_member",
     BOTH(THROWS_WITH_SUBSTR, thrower(4), assert_test::Messaged, "other"),
     "assertion `thrower(4)` failed\nexpected: throws assert_test::Messaged with a message "
     "containing \"other\"\n  actual: threw assert_test::Messaged"},
    {"throws_with_substr_null_what",
     BOTH(THROWS_WITH_SUBSTR, thrower(5), assert_test::NullWhat, "x"),
     "assertion `thrower(5)` failed\nexpected: throws assert_test::NullWhat with a message "
     "containing \"x\"\n  actual: threw assert_test::NullWhat"},
    {"throws_with_substr_other_type",
     BOTH(THROWS_WITH_SUBSTR, thrower(1), std::out_of_range, "run"),
     "assertion `thrower(1)` failed\nexpected: throws std::out_of_range with a message "
     "containing \"run\"\n  actual: threw std::runtime_error: \"runtime\""},
    {"eq_c_strings", BOTH(EQ, kAbc, kAbd),
     "assertion `kAbc == kAbd` failed\n  left: \"abc\"\n right: \"abd\""},
    {"eq_c_string_and_null", BOTH(EQ, kNullText, kEmpty),
     "assertion `kNullText == kEmpty` failed\n  left: nullptr\n right: \"\""},
    {"eq_c_string_array_prefix", BOTH(EQ, kAbcArray, "ab"),
     "assertion `kAbcArray == \"ab\"` failed\n  left: \"abc\"\n right: \"ab\""},
    {"ne_c_strings_of_one_text", BOTH(NE, kAbc, kAbcCopy.c_str()),
     "assertion `kAbc != kAbcCopy.c_str()` failed\n  left: \"abc\"\n right: \"abc\""},
    {"lt_c_strings", BOTH(LT, kAbd, kAbc),
     "assertion `kAbd < kAbc` failed\n  left: \"abd\"\n right: \"abc\""},
    {"lt_c_string_prefix", BOTH(LT, kAbc, "ab"),
     "assertion `kAbc < \"ab\"` failed\n  left: \"abc\"\n right: \"ab\""},
    {"ge_null_before_every_text", BOTH(GE, kNullText, kEmpty),
     "assertion `kNullText >= kEmpty` failed\n  left: nullptr\n right: \"\""},
    {"eq_wide_c_strings", BOTH(EQ, L"ab", kWide),
     "assertion `L\"ab\" == kWide` failed\n  left: L\"ab\"\n right: L\"a\""},
    {"no_throw_null_what", BOTH(NO_THROW, thrower(5)),
     "assertion `thrower(5)` failed\nexpected: does not throw\n"
     "  actual: threw assert_test::NullWhat"},
    {"no_throw", BOTH(NO_THROW, thrower(1)),
     "assertion `thrower(1)` failed\nexpected: does not throw\n"
     "  actual: threw std::runtime_error: \"runtime\""},
    {"no_throw_check_failure", BOTH(NO_THROW, runner::fail_check("inner")),
     "assertion `runner::fail_check(\"inner\")` failed\nexpected: does not throw\n"
     "  actual: threw runner::CheckFailure: \"inner\""},
};

// The same rows with a message streamed after the macro: it follows the
// assertion's own message on a line of its own, text as written, a char as
// itself, any other value as the assertions show it; nothing streamed (or
// only empty text) adds no line.
#define STREAMED(kind, message, ...)                   \
  [] { ORVEX_ASSERT_##kind(__VA_ARGS__) << message; }, \
      [] { ORVEX_EXPECT_##kind(__VA_ARGS__) << message; }

// It is a namespace-scope string because the lambdas of the rows can't capture, and it lets a row
// stream a named string rather than a literal.
const std::string kRow = "row";

// STREAMED pastes the message after << without brackets, so "row " << 3 becomes two links of one
// chain and gives "row 3". A sum such as 0.1 + 0.2 still arrives as one value, since + binds
// tighter than <<. Wide text and u8'c' appear in quoted form, and an unsigned char as its number
// 65. The near_ulps difference is 2 to the power 52, the count of double steps from 1.0 to 2.0.
const MessageCase kStreamedCases[] = {
    {"eq", STREAMED(EQ, "row " << 3, 1, 2),
     "assertion `1 == 2` failed\n  left: 1\n right: 2\nrow 3"},
    {"ne", STREAMED(NE, kRow << ' ' << 'x', 1, 1),
     "assertion `1 != 1` failed\n  left: 1\n right: 1\nrow x"},
    {"lt", STREAMED(LT, 0.1 + 0.2, 2, 1),
     "assertion `2 < 1` failed\n  left: 2\n right: 1\n0.30000000000000004"},
    {"le", STREAMED(LE, std::string_view("view") << true, 2, 1),
     "assertion `2 <= 1` failed\n  left: 2\n right: 1\nviewtrue"},
    {"gt", STREAMED(GT, kOneTwo, 1, 2), "assertion `1 > 2` failed\n  left: 1\n right: 2\n{1, 2}"},
    {"ge", STREAMED(GE, kNullText << "|" << static_cast<unsigned char>(65), 1, 2),
     "assertion `1 >= 2` failed\n  left: 1\n right: 2\nnullptr|65"},
    {"true", STREAMED(TRUE, "two\nlines", false),
     "assertion `false` failed\nexpected: true\n  actual: false\ntwo\nlines"},
    {"false", STREAMED(FALSE, L"wide" << u8'c', true),
     "assertion `!(true)` failed\nexpected: false\n  actual: true\nL\"wide\"u8'c'"},
    {"near", STREAMED(NEAR, "near", 1.0, 2.0, 0.5),
     "assertion `1.0 == 2.0 within 0.5` failed\n      left: 1\n     right: 2\n"
     "difference: 1\n tolerance: 0.5\nnear"},
    {"near_ulps", STREAMED(NEAR_ULPS, "ulps", 1.0, 2.0, 1),
     "assertion `1.0 == 2.0 within 1 ULPs` failed\n      left: 1\n     right: 2\n"
     "difference: 4503599627370496 ULPs\n tolerance: 1 ULPs\nulps"},
    {"range_eq", STREAMED(RANGE_EQ, "range", kOneTwo, kOneTwoThree),
     "assertion `kOneTwo == kOneTwoThree` failed: first difference at index 2\n"
     "  left: {1, 2} (length 2)\n right: {1, 2, 3} (length 3)\nrange"},
    {"throws", STREAMED(THROWS, "throws", thrower(9)),
     "assertion `thrower(9)` failed\nexpected: throws\n  actual: threw nothing\nthrows"},
    {"throws_as", STREAMED(THROWS_AS, "as", thrower(9), std::out_of_range),
     "assertion `thrower(9)` failed\nexpected: throws std::out_of_range\n"
     "  actual: threw nothing\nas"},
    {"throws_with", STREAMED(THROWS_WITH, "with", thrower(0), std::out_of_range, "before"),
     "assertion `thrower(0)` failed\nexpected: throws std::out_of_range with the message "
     "\"before\"\n  actual: threw std::out_of_range: \"index 7 past the end\"\nwith"},
    {"throws_with_substr",
     STREAMED(THROWS_WITH_SUBSTR, "substr", thrower(0), std::out_of_range, "before"),
     "assertion `thrower(0)` failed\nexpected: throws std::out_of_range with a message containing "
     "\"before\"\n  actual: threw std::out_of_range: \"index 7 past the end\"\nsubstr"},
    {"no_throw", STREAMED(NO_THROW, "no throw", thrower(1)),
     "assertion `thrower(1)` failed\nexpected: does not throw\n"
     "  actual: threw std::runtime_error: \"runtime\"\nno throw"},
    {"empty_text_adds_no_line", STREAMED(EQ, "" << std::string(), 1, 2),
     "assertion `1 == 2` failed\n  left: 1\n right: 2"},
};

// An empty result means that the body returned normally. Only CheckFailure is turned into text;
// another exception type passes through to the calling test, so a wrong type can't be mistaken for
// a message.
std::optional<std::string> thrown_message(void (*body)()) {
  try {
    body();
  } catch (const runner::CheckFailure& failure) {
    return failure.message();
  }
  return std::nullopt;
}

// A thrown null text is no text. The expected type is spelled by each
// compiler in its own way ("const char*", "const char *"), so only the
// outcome is pinned here.
TEST(Assertions, ThrownNullTextIsNoText) {
  // thrower(6) throws a const char* that is null, so the type matches the expected one and the
  // assertion can fail only on the message.
  const std::optional<std::string> stopped =
      thrown_message([] { ORVEX_ASSERT_THROWS_WITH(thrower(6), const char*, "x"); });
  ASSERT_TRUE(stopped.has_value());
  // Only the end of the message is compared, which leaves out the expected type's spelling.
  // Nothing follows the type name of the thrown object there, so the null pointer was not shown as
  // text.
  EXPECT_TRUE(stopped->ends_with("with the message \"x\"\n  actual: threw char const*"))
      << *stopped;
}

TEST(Assertions, EveryMessageInBothFamilies) {
  // Both tables are copied into one vector so that plain and streamed rows go through the same
  // checks.
  std::vector<MessageCase> cases(std::begin(kMessageCases), std::end(kMessageCases));
  cases.insert(cases.end(), std::begin(kStreamedCases), std::end(kStreamedCases));
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The throwing form runs before the scope below exists, so this comparison does not depend on
    // a place to record into.
    EXPECT_EQ(thrown_message(c.stop), c.want);

    // A new scope for each row keeps the count at one; with a shared scope the failures of earlier
    // rows would add up.
    runner::RecordingScope scope;
    EXPECT_EQ(thrown_message(c.record), std::nullopt);  // recorded, not thrown
    // This check has to stop the test when the count is wrong, because the next two lines read
    // element 0.
    ASSERT_EQ(scope.failures().size(), 1u);
    EXPECT_EQ(scope.failures()[0].message, c.want);
    // The recorded position must name this file, where the macro is used, and not the header that
    // defines the macro.
    EXPECT_STREQ(scope.failures()[0].where.file_name(), __FILE__);
  }
}

// Outside any check body there is nothing to record into: the recording
// family stops like the other one.
TEST(Assertions, RecordingFamilyStopsOutsideABody) {
  // No RecordingScope is alive here, so the failure has to come back as a CheckFailure.
  EXPECT_EQ(thrown_message([] { ORVEX_EXPECT_EQ(1, 2); }),
            "assertion `1 == 2` failed\n  left: 1\n right: 2");
}

TEST(Assertions, PassingAssertionsDoNothing) {
  // The scope catches a failure that is recorded rather than thrown. Without it, the empty result
  // of thrown_message would be the only evidence that the body passed.
  runner::RecordingScope scope;
  const auto body = [] {
    const std::vector<int> v{1, 2};
    ORVEX_ASSERT_EQ(v.size(), 2);
    ORVEX_ASSERT_NE(1, 2);
    // The built-in comparison would turn -1 into 4294967295 and find it greater than 1u; the
    // assertion compares the real values.
    ORVEX_ASSERT_LT(-1, 1u);
    ORVEX_ASSERT_LE(1, 1);
    ORVEX_ASSERT_GT(2.0, 1);
    ORVEX_ASSERT_GE(std::string("b"), "a");
    ORVEX_ASSERT_TRUE(!v.empty());
    ORVEX_ASSERT_FALSE(v.empty());
    // 0.1 + 0.2 misses 0.3 by about 5.6e-17, well inside 1e-15.
    ORVEX_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-15);
    // Infinity minus infinity is NaN, so equal infinities can't be accepted by comparing their
    // difference with the tolerance. They have to pass even with a tolerance of 0.
    ORVEX_ASSERT_NEAR(kInf, kInf, 0.0);
    // The sum is the very next double after 0.3, so a limit of 1 ULP is just enough.
    ORVEX_ASSERT_NEAR_ULPS(0.1 + 0.2, 0.3, 1);
    // The two zeros differ in their sign bit but must count as 0 ULPs apart.
    ORVEX_ASSERT_NEAR_ULPS(0.0, -0.0, 0);
    // The element types may differ, int against long here. The extra brackets keep the comma
    // inside the braces from splitting the macro argument in two.
    ORVEX_ASSERT_RANGE_EQ(v, (std::vector<long>{1, 2}));
    ORVEX_ASSERT_THROWS(thrower(1));
    // std::out_of_range derives from std::logic_error, so naming a base class of the thrown type
    // is enough.
    ORVEX_ASSERT_THROWS_AS(thrower(0), std::logic_error);
    ORVEX_ASSERT_THROWS_WITH(thrower(0), std::out_of_range, "index 7 past the end");
    // THROWS_WITH needs the whole message. The failing row that expects just "from" of the same
    // text shows the other side of this rule.
    ORVEX_ASSERT_THROWS_WITH(thrower(4), assert_test::Messaged, "from message()");
    ORVEX_ASSERT_THROWS_WITH(thrower(3), std::string, "a thrown string");
    ORVEX_ASSERT_THROWS_WITH_SUBSTR(thrower(0), std::out_of_range, "past the end");
    ORVEX_ASSERT_THROWS_WITH_SUBSTR(thrower(4), assert_test::Messaged, "message()");
    ORVEX_ASSERT_THROWS_WITH_SUBSTR(thrower(0), std::out_of_range, "");
    ORVEX_ASSERT_EQ(kAbc, kAbcCopy.c_str());  // two addresses, one text
    ORVEX_ASSERT_EQ(kAbcCopy.c_str(), "abc");
    ORVEX_ASSERT_EQ(kAbcArray, "abc");
    ORVEX_ASSERT_EQ(kNullText, static_cast<const char*>(nullptr));
    ORVEX_ASSERT_NE(kNullText, kEmpty);
    ORVEX_ASSERT_LT(kNullText, kEmpty);
    ORVEX_ASSERT_LT("ab", kAbc);
    ORVEX_ASSERT_LT("a\x7f", "a\x80");  // code units compare unsigned, as strcmp
    ORVEX_ASSERT_GE(kAbd, kAbc);
    ORVEX_ASSERT_EQ(L"a", kWide);
    // The casts to const void* switch off the comparison by text, so the two addresses of "abc"
    // count as different.
    ORVEX_ASSERT_NE(static_cast<const void*>(kAbc), static_cast<const void*>(kAbcCopy.c_str()));
    // The text rule for C strings holds for the elements of a range as well, not only for direct
    // operands.
    ORVEX_ASSERT_RANGE_EQ((std::vector<const char*>{kAbc}), (std::vector<const char*>{"abc"}));
    // The function form must treat C strings as the macros do: two addresses, one text.
    runner::check_eq(kAbcCopy.c_str(), kAbc);
    ORVEX_ASSERT_NO_THROW(thrower(9));
    ORVEX_EXPECT_EQ(1, 1);
  };
  EXPECT_EQ(thrown_message(body), std::nullopt);
  EXPECT_TRUE(scope.failures().empty());
}

// What follows a passing assertion is never evaluated; and an assertion is one
// statement, so an unbraced if/else around it keeps its own else.
TEST(Assertions, StreamedMessageIsBuiltOnlyOnFailure) {
  // The counter shows whether the expression after << ran at all, which the message of a passing
  // assertion could not show.
  int evaluated = 0;
  const auto count = [&evaluated] { return ++evaluated; };
  runner::RecordingScope scope;
  ORVEX_EXPECT_EQ(1, 1) << count();
  ORVEX_ASSERT_TRUE(true) << count();
  EXPECT_EQ(evaluated, 0);
  bool took_else = false;
  // The condition is false, as the counter is still 0. If the macro expanded to an if without its
  // own else, the else below would attach to that inner if, and took_else would stay false.
  if (evaluated != 0)
    ORVEX_EXPECT_EQ(1, 2) << count();
  else
    took_else = true;
  EXPECT_TRUE(took_else);
  // This is the first failing assertion in the test, so count() runs once and its result 1 becomes
  // the last line of the message.
  ORVEX_EXPECT_EQ(1, 2) << count();
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(scope.failures().size(), 1u);
  EXPECT_EQ(scope.failures()[0].message, "assertion `1 == 2` failed\n  left: 1\n right: 2\n1");
}

struct ThrowsWhenShown {};
// It throws an int, which no handler for CheckFailure or std::exception would take, so the test
// can tell that this very exception came through.
std::ostream& operator<<(std::ostream&, const ThrowsWhenShown&) {
  throw 7;
}

// A streamed value that throws leaves its failure unreported (the exception
// goes on); the thread's next failures are reported as usual, and what was
// left goes with the thread (the leak checker of the asan build sees it).
TEST(Assertions, AThrowingStreamedValueLeavesItsFailureUnreported) {
  // The work gets a thread of its own so that whatever the abandoned failure holds ends with that
  // thread, and join waits for this before the test returns.
  std::thread([] {
    // The scope is made on the new thread, where the failing assertions run.
    runner::RecordingScope scope;
    int caught = 0;
    try {
      // "before " has already been streamed when the next value throws, so a half-built message
      // exists at that moment.
      ORVEX_EXPECT_EQ(1, 2) << "before " << ThrowsWhenShown{};
    } catch (int thrown) {
      caught = thrown;
    }
    // Seven shows that the exception left the macro unchanged and was not turned into a failure
    // message.
    EXPECT_EQ(caught, 7);
    ORVEX_EXPECT_EQ(3, 4) << "next";
    // One entry means that only the second assertion was reported. Its message ends in "next"
    // alone, so the "before " of the abandoned one did not leak into it.
    ASSERT_EQ(scope.failures().size(), 1u);
    EXPECT_EQ(scope.failures()[0].message, "assertion `3 == 4` failed\n  left: 3\n right: 4\nnext");
  }).join();
}

TEST(Assertions, StopCarriesTheMacrosPosition) {
  // The assertion must stay exactly two lines below this one, or the expected line number is
  // wrong.
  const unsigned line = __LINE__ + 2;
  try {
    ORVEX_ASSERT_EQ(1, 2);
    FAIL() << "did not throw";
  } catch (const runner::CheckFailure& failure) {
    EXPECT_STREQ(failure.where().file_name(), __FILE__);
    EXPECT_EQ(failure.where().line(), line);
    // Compilers count columns in their own way, so the test asks only that one is given.
    EXPECT_GT(failure.where().column(), 0u);
  }
}

// check_eq is a function and can't see how its arguments were written. Its message therefore says
// "left == right", while the values are shown in the same form as in the macros.
TEST(CheckEq, ShowsValuesAsAssertionsDo) {
  EXPECT_EQ(thrown_message([] { runner::check_eq(0.1 + 0.2, 0.3); }),
            "assertion `left == right` failed\n  left: 0.30000000000000004\n right: 0.3");
  EXPECT_EQ(thrown_message([] { runner::check_eq(std::string("a"), "b"); }),
            "assertion `left == right` failed\n  left: \"a\"\n right: \"b\"");
  // Equal values give no message, which also covers a fixed-width unsigned type.
  EXPECT_EQ(thrown_message([] { runner::check_eq(std::uint32_t{7}, std::uint32_t{7}); }),
            std::nullopt);
}

// Context in scope follows every failure, after the streamed message, one
// line each, outermost first: "with: {text}" for ORVEX_INFO, "trace:
// {file}:{line}: {text}" for ORVEX_SCOPED_TRACE. Its text is streamed when
// a failure shows it, so it shows values as they are then; a started thread
// takes its creator's context as text when it starts.
TEST(Context, ShownWithEveryFailureInItsScope) {
  runner::engine::install_capture();
  // It is static because the bodies are lambdas without captures, which can't use an ordinary
  // local of the test. The trace body sets it when it runs.
  static unsigned trace_line;
  // Each case pairs a body with all the messages it must record, in order, so an extra or missing
  // failure is caught as well as a wrong text.
  struct ContextCase {
    std::string_view name;
    void (*body)();
    std::vector<std::string> want;  // "@" stands for the trace's "{file}:{line}"
  };
  const ContextCase cases[] = {
      {"info_streamed",
       [] {
         ORVEX_INFO("i = " << 3 << ", name = " << std::string("x"));
         ORVEX_EXPECT_EQ(1, 2);
       },
       {"assertion `1 == 2` failed\n  left: 1\n right: 2\nwith: i = 3, name = x"}},
      {"info_value",
       [] {
         const std::vector<int> row{4, 5};
         ORVEX_INFO(row);
         ORVEX_EXPECT_TRUE(false);
       },
       {"assertion `false` failed\nexpected: true\n  actual: false\nwith: {4, 5}"}},
      {"trace",
       [] {
         const std::string file = "table.txt";
         // One line: compilers differ on the line of a macro call spread over several.
         trace_line = __LINE__ + 1;
         // This must stay on the line right below the assignment, since trace_line was set to that
         // line's number.
         ORVEX_SCOPED_TRACE("loading " << file);
         ORVEX_EXPECT_EQ(1, 2) << "row " << 7;
       },
       {"assertion `1 == 2` failed\n  left: 1\n right: 2\nrow 7\ntrace: @: loading table.txt"}},
      {"nested_then_left",
       [] {
         ORVEX_INFO("outer");
         {
           // The inner context ends with its block. The first failure shows both lines, the outer
           // one first, and the failure after the block shows only "outer".
           ORVEX_INFO("inner");
           ORVEX_EXPECT_EQ(1, 2);
         }
         ORVEX_EXPECT_EQ(3, 4);
       },
       {"assertion `1 == 2` failed\n  left: 1\n right: 2\nwith: outer\nwith: inner",
        "assertion `3 == 4` failed\n  left: 3\n right: 4\nwith: outer"}},
      {"out_of_scope",
       [] {
         for (int i = 0; i < 2; ++i) {
           // The context ends with each pass of the loop, so the failure after the loop has no
           // "with:" line at all.
           ORVEX_INFO("i = " << i);
         }
         ORVEX_EXPECT_EQ(1, 2);
       },
       {"assertion `1 == 2` failed\n  left: 1\n right: 2"}},
      {"value_at_failure",
       [] {
         int i = 1;
         // The expression is kept and evaluated at the failure, not here. As i is 2 by then, the
         // message says "i = 2".
         ORVEX_INFO("i = " << i);
         i = 2;
         ORVEX_EXPECT_EQ(i, 3);
       },
       {"assertion `i == 3` failed\n  left: 2\n right: 3\nwith: i = 2"}},
      {"started_thread_takes_text_at_start",
       [] {
         int i = 1;
         ORVEX_INFO("i = " << i);
         // The flag fixes the order of events: the new thread waits until i has become 2 before it
         // fails. Without the wait, it might fail while i was still 1, and the result would not
         // show which moment the text came from.
         std::atomic<bool> changed{false};
         std::thread thread([&changed] {
           while (!changed.load()) {
             std::this_thread::yield();
           }
           // The thread's own context follows what it took over from its creator, so "own" comes
           // after "i = 1".
           ORVEX_INFO("own");
           ORVEX_EXPECT_EQ(5, 6);
         });
         i = 2;
         changed.store(true);
         // Joining first puts the thread's failure before the creator's in the scope, the order
         // the expected list relies on. It also keeps the flag alive for as long as the thread
         // reads it.
         thread.join();
         // The creator still evaluates its context live and shows 2, while the started thread
         // showed 1 for the same context.
         ORVEX_EXPECT_EQ(i, 0);
       },
       {"assertion `5 == 6` failed\n  left: 5\n right: 6\nwith: i = 1\nwith: own",
        "assertion `i == 0` failed\n  left: 2\n right: 0\nwith: i = 2"}},
  };
  for (const ContextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own buffer, so no output carries over from one case to the next.
    auto buffer = std::make_shared<runner::engine::CaptureBuffer>("context");
    // The messages are copied out because the scope that holds the failures ends with the block
    // below.
    std::vector<std::string> got;
    {
      const runner::engine::CaptureScope capture(buffer);
      runner::RecordingScope scope;
      c.body();
      for (const runner::RecordedFailure& failure : scope.failures()) {
        got.push_back(failure.message);
      }
    }
    // The table is const, so the marker is replaced in a copy. This has to come after the body has
    // run, because trace_line gets its value there.
    std::vector<std::string> want = c.want;
    for (std::string& text : want) {
      const std::size_t at = text.find("@");
      if (at != std::string::npos) {
        text.replace(at, 1, std::string(__FILE__) + ":" + std::to_string(trace_line));
      }
    }
    EXPECT_EQ(got, want);
  }
  // A stopping assertion carries the context in its message too.
  EXPECT_EQ(thrown_message([] {
              // The context applies to the throwing family too, and here without a capture or
              // recording scope set up by the test.
              ORVEX_INFO("stop");
              ORVEX_ASSERT_EQ(1, 2);
            }),
            "assertion `1 == 2` failed\n  left: 1\n right: 2\nwith: stop");
}

// "{file}:{line}:{column}: " of this file becomes "@{line}: ": columns are
// the compiler's own (runner/position.hpp).
std::string without_columns(std::string text) {
  // The colon belongs to the search text, so a mention of the file without a line number is left
  // alone.
  const std::string file = std::string(__FILE__) + ":";
  // The search can go on from the same place, because the replacement starts with "@" and no
  // longer holds the file name there.
  for (std::size_t at = text.find(file); at != std::string::npos; at = text.find(file, at)) {
    const std::size_t line_end = text.find(':', at + file.size());
    const std::size_t column_end = text.find(':', line_end + 1);
    // The piece from the file name through the colon after the column is replaced: "file:12:5:
    // text" becomes "@12: text". The line digits are copied out by substr before replace changes
    // the string.
    text.replace(at, column_end + 1 - at,
                 "@" + text.substr(at + file.size(), line_end - at - file.size()) + ":");
  }
  return text;
}

// A body's recorded failures fail it when it ends, each after its position,
// then its own failure when it stopped; the notice takes the first position.
TEST(RecordedFailures, FailTheBodyThatRecordedThem) {
  runner::engine::install_capture();
  // The bodies fill this in as they run, which a lambda without captures can do only with a
  // static. It must be read only after call_body.
  static unsigned first;
  // A case is judged by the complete text of the stop, so the order of the failures and the line
  // breaks between them count too.
  struct StopCase {
    std::string_view name;
    void (*body)();
    std::string want;  // with "@{n}" for the line first + n
  };
  const StopCase cases[] = {
      {"two_recorded",
       [] {
         // The next two lines must stay directly below, as they are @0 and @1 in the expected
         // text.
         first = __LINE__ + 1;
         ORVEX_EXPECT_EQ(1, 2);
         ORVEX_EXPECT_TRUE(false);
       },
       "@0: assertion `1 == 2` failed\n  left: 1\n right: 2\n"
       "@1: assertion `false` failed\nexpected: true\n  actual: false"},
      {"recorded_then_stopped",
       [] {
         // The recorded failure does not end the body; the throwing assertion after it does, and
         // its text comes last.
         first = __LINE__ + 1;
         ORVEX_EXPECT_EQ(1, 2);
         ORVEX_ASSERT_EQ(3, 4);
       },
       "@0: assertion `1 == 2` failed\n  left: 1\n right: 2\n"
       "@1: assertion `3 == 4` failed\n  left: 3\n right: 4"},
      {"recorded_then_threw_without_position",
       [] {
         // The thrown int carries no position, so its line in the expected text has no "@" mark
         // and names only the type.
         first = __LINE__ + 1;
         ORVEX_EXPECT_EQ(1, 2);
         throw 5;
       },
       "@0: assertion `1 == 2` failed\n  left: 1\n right: 2\n"
       "non-text failure payload of type int"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is held here as well as given to the scope, so the notice can be read after
    // capture has ended.
    auto buffer = std::make_shared<runner::engine::CaptureBuffer>();
    std::optional<runner::engine::BodyStop> stop;
    {
      const runner::engine::CaptureScope capture(buffer);
      // call_body hands back the stop as a value, so even the int thrown by the last case does not
      // reach this test.
      stop = runner::engine::call_body(c.body);
    }
    // There are two levels to check: whether the body failed at all, and whether that failure has
    // text. Both must hold before the text is read below.
    ASSERT_TRUE(stop.has_value());
    ASSERT_TRUE(stop->text.has_value());
    std::string want = c.want;
    // The marks are only @0 and @1. A case without the second one, such as the thrown int, just
    // skips that step.
    for (unsigned n = 0; n < 2; ++n) {
      const std::string mark = "@" + std::to_string(n) + ":";
      const std::size_t at = want.find(mark);
      if (at != std::string::npos) {
        want.replace(at, mark.size(), "@" + std::to_string(first + n) + ":");
      }
    }
    EXPECT_EQ(without_columns(*stop->text), want);
    // The notice is written once, at the first recorded position.
    const std::string notice = without_columns(buffer->contents());
    // The notice names the first recorded line even when a later assertion stopped the body, and
    // the whole joined text follows it.
    EXPECT_NE(notice.find("panicked at @" + std::to_string(first) + ":\n" + want + "\n"),
              std::string::npos)
        << notice;
  }
  // A body whose expectations all pass gives an empty result, so recording alone does not count as
  // a failure.
  EXPECT_FALSE(runner::engine::call_body([] { ORVEX_EXPECT_EQ(1, 1); }).has_value());
}

}  // namespace
