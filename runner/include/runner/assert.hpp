// Assertions that show the values they compare, in two families with the
// same names:
//   ORVEX_ASSERT_*  stops the check at the first failure (throws
//                   runner::CheckFailure, as runner::check_eq does);
//   ORVEX_EXPECT_*  records the failure and lets the check go on; when its
//                   body ends, the check fails with every recorded message,
//                   each after its source position. On a thread that is not
//                   running a check body (one the check started, say) it
//                   stops like its ORVEX_ASSERT_ twin.
//
//   EQ NE LT LE GT GE (a, b)   a == b, a != b, a < b, ... (integers compare by
//                              value, whatever their signedness)
//   TRUE FALSE (c)             c converts to true / false
//   NEAR (a, b, tolerance)     |a - b| <= tolerance, in floating point
//   NEAR_ULPS (a, b, ulps)     a and b (float or double) at most `ulps` apart
//   RANGE_EQ (a, b)            same length and equal elements; names the first
//                              differing index and both lengths
//   THROWS (statement)         throws anything
//   THROWS_AS (statement, E)   throws an E (caught as const E&)
//   THROWS_WITH (s, E, text)   throws an E whose message (what(), message(), or
//                              the thrown text itself) contains `text`
//   NO_THROW (statement)       throws nothing
//
// Each failure message names the assertion as written and the values (see
// show.hpp); its position (file:line:column) is the macro's, as the compiler
// gives it (runner/position.hpp).
#pragma once

#include <cstddef>
#include <utility>

#include "runner/position.hpp"
#include "runner/show.hpp"

namespace runner::detail {

enum class Mode : bool { Stop, Record };

// Where an assertion stands and how it is written.
struct Site {
  Mode mode;
  const char* text;  // the assertion as written: "a == b", "f() throws", ...
  const char* file;
  unsigned line;
  unsigned column;
};

// Failure reports, out of line so that an assertion expands to little. In
// Stop mode each throws CheckFailure; in Record mode each records and returns.
void fail_compare(const Site& site, Shown left, Shown right);
void fail_truth(const Site& site, bool expected, Shown actual);
void fail_near(const Site& site, Shown left, Shown right, Shown difference, Shown tolerance);
void fail_near_ulps(const Site& site, Shown left, Shown right, unsigned long long distance,
                    unsigned long long tolerance);
void fail_range(const Site& site, Shown left, Shown right, std::size_t index, std::size_t left_size,
                std::size_t right_size);

// What a throwing assertion expects: any exception, or one of a type (named
// by a signature as put_placeholder takes it), with a text in its message.
struct Expectation {
  const char* type_signature = nullptr;  // nullptr: any type
  const char* needle = nullptr;          // nullptr: any message
};
// `in_handler`: called inside a catch handler, whose exception is the one
// thrown (forced unwinding of the thread is rethrown); otherwise nothing was.
void fail_throws(const Site& site, Expectation expected, bool in_handler);
// Inside a catch handler: the statement threw although it should not have.
void fail_no_throw(const Site& site);
[[nodiscard]] bool contains(const char* haystack, std::size_t size, const char* needle);
// Inside a catch (...) handler: rethrows the forced unwinding of the thread
// (pthread_exit, cancellation), which no handler may swallow.
void pass_forced_unwinding();

unsigned long long ulp_distance(float a, float b);
unsigned long long ulp_distance(double a, double b);

template <class T>
inline constexpr bool is_plain_integer_v =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_char_v<T>;

enum class Rel { Eq, Ne, Lt, Le, Gt, Ge };

template <class L, class R>
constexpr bool less(const L& left, const R& right) {
  if constexpr (is_plain_integer_v<L> && is_plain_integer_v<R>) {
    return std::cmp_less(left, right);
  } else {
    return left < right;
  }
}

template <class L, class R>
constexpr bool equal(const L& left, const R& right) {
  if constexpr (is_plain_integer_v<L> && is_plain_integer_v<R>) {
    return std::cmp_equal(left, right);
  } else {
    return left == right;
  }
}

template <Rel kRel, class L, class R>
constexpr bool holds(const L& left, const R& right) {
  if constexpr (kRel == Rel::Eq) {
    return equal(left, right);
  } else if constexpr (kRel == Rel::Ne) {
    return !equal(left, right);
  } else if constexpr (kRel == Rel::Lt) {
    return less(left, right);
  } else if constexpr (kRel == Rel::Le) {
    return !less(right, left);
  } else if constexpr (kRel == Rel::Gt) {
    return less(right, left);
  } else {
    return !less(left, right);
  }
}

template <Rel kRel, class L, class R>
void compare(const Site& site, const L& left, const R& right) {
  if (!holds<kRel>(left, right)) [[unlikely]] {
    fail_compare(site, shown(left), shown(right));
  }
}

template <class T>
void truth(const Site& site, bool expected, const T& value) {
  if (static_cast<bool>(value) != expected) [[unlikely]] {
    fail_truth(site, expected, shown(value));
  }
}

template <class L, class R, class T>
void near(const Site& site, const L& left, const R& right, const T& tolerance) {
  using Common = std::common_type_t<L, R, T>;
  using F = std::conditional_t<std::is_floating_point_v<Common>, Common, double>;
  const F a = static_cast<F>(left);
  const F b = static_cast<F>(right);
  if (a == b) {  // equal infinities are near
    return;
  }
  const F difference = a > b ? a - b : b - a;
  if (!(difference <= static_cast<F>(tolerance))) [[unlikely]] {  // NaN is never near
    fail_near(site, shown(left), shown(right), shown(difference), shown(tolerance));
  }
}

template <class L, class R>
void near_ulps(const Site& site, const L& left, const R& right, unsigned long long ulps) {
  using F = std::common_type_t<L, R>;
  static_assert(std::is_same_v<F, float> || std::is_same_v<F, double>,
                "NEAR_ULPS compares float or double values");
  const unsigned long long distance = ulp_distance(static_cast<F>(left), static_cast<F>(right));
  if (distance > ulps) [[unlikely]] {
    fail_near_ulps(site, shown(left), shown(right), distance, ulps);
  }
}

template <class R>
constexpr auto first(const R& range) {
  if constexpr (std::is_array_v<R>) {
    return range + 0;
  } else {
    return range.begin();
  }
}

template <class R>
constexpr auto last(const R& range) {
  if constexpr (std::is_array_v<R>) {
    return range + std::extent_v<R>;
  } else {
    return range.end();
  }
}

template <class L, class R>
void range_eq(const Site& site, const L& left, const R& right) {
  auto a = first(left);
  const auto a_end = last(left);
  auto b = first(right);
  const auto b_end = last(right);
  std::size_t index = 0;
  while (a != a_end && b != b_end && equal(*a, *b)) {
    ++a;
    ++b;
    ++index;
  }
  if (a == a_end && b == b_end) {
    return;
  }
  std::size_t left_size = index;
  std::size_t right_size = index;
  for (; a != a_end; ++a) {
    ++left_size;
  }
  for (; b != b_end; ++b) {
    ++right_size;
  }
  fail_range(site, shown(left), shown(right), index, left_size, right_size);
}

template <class E>
const char* type_signature() {
  return __PRETTY_FUNCTION__;
}

template <class E>
bool message_contains(const E& error, const char* needle) {
  // A null text (what() may give one) holds nothing.
  if constexpr (requires { error.what(); }) {
    const char* text = error.what();
    return contains(text, text != nullptr ? __builtin_strlen(text) : 0, needle);
  } else if constexpr (requires { error.message().data(); }) {
    const auto& text = error.message();
    return contains(text.data(), text.size(), needle);
  } else if constexpr (StringLike<E>) {
    return contains(error.data(), error.size(), needle);
  } else if constexpr (std::is_same_v<E, const char*> || std::is_same_v<E, char*>) {
    return contains(error, error != nullptr ? __builtin_strlen(error) : 0, needle);
  } else {
    static_assert(sizeof(E) == 0, "THROWS_WITH needs an exception type with a message");
    return false;
  }
}

template <class F>
void throws(const Site& site, F&& statement) {
  try {
    statement();
  } catch (...) {
    pass_forced_unwinding();
    return;
  }
  fail_throws(site, Expectation{}, false);
}

template <class E, class F>
void throws_as(const Site& site, F&& statement, const char* needle) {
  const Expectation expected{type_signature<E>(), needle};
  try {
    statement();
  } catch (const E& error) {
    if (needle != nullptr && !message_contains(error, needle)) {
      fail_throws(site, expected, true);
    }
    return;
  } catch (...) {
    fail_throws(site, expected, true);
    return;
  }
  fail_throws(site, expected, false);
}

template <class F>
void no_throw(const Site& site, F&& statement) {
  try {
    statement();
  } catch (...) {
    fail_no_throw(site);
  }
}

}  // namespace runner::detail

#define ORVEX_DETAIL_SITE(mode, text)                                                       \
  ::runner::detail::Site {                                                                  \
    ::runner::detail::Mode::mode, text, __FILE__, __LINE__, unsigned(ORVEX_DETAIL_COLUMN()) \
  }
#define ORVEX_DETAIL_COMPARE(mode, rel, op, a, b)        \
  ::runner::detail::compare<::runner::detail::Rel::rel>( \
      ORVEX_DETAIL_SITE(mode, #a " " #op " " #b), a, b)

#define ORVEX_ASSERT_EQ(a, b) ORVEX_DETAIL_COMPARE(Stop, Eq, ==, a, b)
#define ORVEX_ASSERT_NE(a, b) ORVEX_DETAIL_COMPARE(Stop, Ne, !=, a, b)
#define ORVEX_ASSERT_LT(a, b) ORVEX_DETAIL_COMPARE(Stop, Lt, <, a, b)
#define ORVEX_ASSERT_LE(a, b) ORVEX_DETAIL_COMPARE(Stop, Le, <=, a, b)
#define ORVEX_ASSERT_GT(a, b) ORVEX_DETAIL_COMPARE(Stop, Gt, >, a, b)
#define ORVEX_ASSERT_GE(a, b) ORVEX_DETAIL_COMPARE(Stop, Ge, >=, a, b)
#define ORVEX_EXPECT_EQ(a, b) ORVEX_DETAIL_COMPARE(Record, Eq, ==, a, b)
#define ORVEX_EXPECT_NE(a, b) ORVEX_DETAIL_COMPARE(Record, Ne, !=, a, b)
#define ORVEX_EXPECT_LT(a, b) ORVEX_DETAIL_COMPARE(Record, Lt, <, a, b)
#define ORVEX_EXPECT_LE(a, b) ORVEX_DETAIL_COMPARE(Record, Le, <=, a, b)
#define ORVEX_EXPECT_GT(a, b) ORVEX_DETAIL_COMPARE(Record, Gt, >, a, b)
#define ORVEX_EXPECT_GE(a, b) ORVEX_DETAIL_COMPARE(Record, Ge, >=, a, b)

#define ORVEX_ASSERT_TRUE(c) ::runner::detail::truth(ORVEX_DETAIL_SITE(Stop, #c), true, c)
#define ORVEX_ASSERT_FALSE(c) \
  ::runner::detail::truth(ORVEX_DETAIL_SITE(Stop, "!(" #c ")"), false, c)
#define ORVEX_EXPECT_TRUE(c) ::runner::detail::truth(ORVEX_DETAIL_SITE(Record, #c), true, c)
#define ORVEX_EXPECT_FALSE(c) \
  ::runner::detail::truth(ORVEX_DETAIL_SITE(Record, "!(" #c ")"), false, c)

#define ORVEX_DETAIL_NEAR(mode, a, b, tolerance)                                            \
  ::runner::detail::near(ORVEX_DETAIL_SITE(mode, #a " == " #b " within " #tolerance), a, b, \
                         tolerance)
#define ORVEX_DETAIL_NEAR_ULPS(mode, a, b, ulps)                                                 \
  ::runner::detail::near_ulps(ORVEX_DETAIL_SITE(mode, #a " == " #b " within " #ulps " ULPs"), a, \
                              b, ulps)
#define ORVEX_ASSERT_NEAR(a, b, tolerance) ORVEX_DETAIL_NEAR(Stop, a, b, tolerance)
#define ORVEX_EXPECT_NEAR(a, b, tolerance) ORVEX_DETAIL_NEAR(Record, a, b, tolerance)
#define ORVEX_ASSERT_NEAR_ULPS(a, b, ulps) ORVEX_DETAIL_NEAR_ULPS(Stop, a, b, ulps)
#define ORVEX_EXPECT_NEAR_ULPS(a, b, ulps) ORVEX_DETAIL_NEAR_ULPS(Record, a, b, ulps)

#define ORVEX_ASSERT_RANGE_EQ(a, b) \
  ::runner::detail::range_eq(ORVEX_DETAIL_SITE(Stop, #a " == " #b), a, b)
#define ORVEX_EXPECT_RANGE_EQ(a, b) \
  ::runner::detail::range_eq(ORVEX_DETAIL_SITE(Record, #a " == " #b), a, b)

#define ORVEX_DETAIL_THROWS(mode, statement) \
  ::runner::detail::throws(ORVEX_DETAIL_SITE(mode, #statement), [&] { statement; })
#define ORVEX_DETAIL_THROWS_AS(mode, statement, E, needle) \
  ::runner::detail::throws_as<E>(                          \
      ORVEX_DETAIL_SITE(mode, #statement), [&] { statement; }, needle)
#define ORVEX_DETAIL_NO_THROW(mode, statement) \
  ::runner::detail::no_throw(ORVEX_DETAIL_SITE(mode, #statement), [&] { statement; })
#define ORVEX_ASSERT_THROWS(statement) ORVEX_DETAIL_THROWS(Stop, statement)
#define ORVEX_EXPECT_THROWS(statement) ORVEX_DETAIL_THROWS(Record, statement)
#define ORVEX_ASSERT_THROWS_AS(statement, E) ORVEX_DETAIL_THROWS_AS(Stop, statement, E, nullptr)
#define ORVEX_EXPECT_THROWS_AS(statement, E) ORVEX_DETAIL_THROWS_AS(Record, statement, E, nullptr)
#define ORVEX_ASSERT_THROWS_WITH(statement, E, text) \
  ORVEX_DETAIL_THROWS_AS(Stop, statement, E, text)
#define ORVEX_EXPECT_THROWS_WITH(statement, E, text) \
  ORVEX_DETAIL_THROWS_AS(Record, statement, E, text)
#define ORVEX_ASSERT_NO_THROW(statement) ORVEX_DETAIL_NO_THROW(Stop, statement)
#define ORVEX_EXPECT_NO_THROW(statement) ORVEX_DETAIL_NO_THROW(Record, statement)
