// Assertions that show the values they compare, in two families with the
// same names:
//   ORVEX_ASSERT_*  stops the check at the first failure (throws
//                   runner::CheckFailure, as runner::check_eq does);
//   ORVEX_EXPECT_*  records the failure and lets the check go on; when its
//                   body ends, the check fails with every recorded message,
//                   each after its source position. On a thread that runs
//                   for no check body it stops like its ORVEX_ASSERT_ twin.
//
// On a thread a check started (and any thread such a thread starts) both
// families note their failures on the check, in the order they come; an
// ORVEX_ASSERT_* there ends that thread alone, as if its routine returned.
// A failure there after the check's body ended goes to standard error as a
// late failure naming the check; no result changes.
//
//   EQ NE LT LE GT GE (a, b)   a == b, a != b, a < b, ... (integers compare by
//                              value, whatever their signedness; two C strings,
//                              const char* or char arrays, compare as texts, as
//                              they are shown: cast to const void* to compare
//                              the pointers)
//   TRUE FALSE (c)             c converts to true / false
//   NEAR (a, b, tolerance)     |a - b| <= tolerance, in floating point
//   NEAR_ULPS (a, b, ulps)     a and b (float or double) at most `ulps` apart
//   RANGE_EQ (a, b)            same length and equal elements; names the first
//                              differing index and both lengths
//   THROWS (statement)         throws anything
//   THROWS_AS (statement, E)   throws an E (caught as const E&)
//   THROWS_WITH (s, E, text)   throws an E whose message (what(), message(), or
//                              the thrown text itself) is `text`, whole
//   THROWS_WITH_SUBSTR (s, E, text)  the same, the message containing `text`
//   NO_THROW (statement)       throws nothing
//
// Each failure message names the assertion as written and the values (see
// show.hpp); its position (file:line:column) is the macro's, as the compiler
// gives it (runner/position.hpp). What is streamed after any of them
// (`ORVEX_EXPECT_EQ(a, b) << "row " << i;`) follows on a line of its own; it
// is evaluated only when the assertion fails.
//
// A new assertion is a function returning a Verdict (a `fail_*` function
// builds the failing one) and a macro that hands it to ORVEX_DETAIL_ASSERTION,
// which gives every assertion the streamed message and the reporting.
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

// A failed assertion's report, built in the library: its site, its message
// and what is streamed after it. The library keeps it until it is reported,
// or until the thread ends should a streamed value throw first.
class Failure;

// An assertion's outcome: true when it held; otherwise it names the
// failure, which the macro reports once the streamed message is known.
// Trivial on purpose: an assertion then needs no clean-up of its own.
class [[nodiscard]] Verdict {
 public:
  Verdict() noexcept = default;
  explicit Verdict(Failure* failure) noexcept : failure_(failure) {}
  explicit operator bool() const noexcept { return failure_ == nullptr; }
  [[nodiscard]] Failure* failure() const noexcept { return failure_; }

 private:
  Failure* failure_ = nullptr;
};

void put_text(ValueText& out, const char* data, std::size_t size);
void put_c_text(ValueText& out, const char* text);  // a null one as nullptr
// Where what is streamed after a failed assertion goes.
[[nodiscard]] ValueText& streamed_text(Failure* failure) noexcept;

// What is streamed after an assertion (`ORVEX_EXPECT_EQ(a, b) << "row " << i`)
// or given to ORVEX_INFO: narrow text goes in as written, a char as itself,
// any other value as the assertions show it (show.hpp). Only a failing
// assertion makes one.
class Message {
 public:
  explicit Message(const Verdict& verdict) noexcept : failure_(verdict.failure()) {}
  explicit Message(ValueText& text) noexcept : text_(&text) {}
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  template <class T>
  Message& operator<<(const T& value) {
    if (text_ == nullptr) {
      text_ = &streamed_text(failure_);
    }
    if constexpr (std::is_same_v<T, char>) {
      put_text(*text_, &value, 1);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
      put_c_text(*text_, value);
    } else if constexpr (std::is_array_v<T> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
      std::size_t size = 0;  // up to the first NUL, as the literal reads
      while (size < std::extent_v<T> && value[size] != 0) {
        ++size;
      }
      put_text(*text_, value, size);
    } else if constexpr (StringLike<T>) {
      if constexpr (std::is_same_v<typename T::value_type, char>) {
        put_text(*text_, value.data(), value.size());
      } else {
        put_value(*text_, value);
      }
    } else {
      put_value(*text_, value);
    }
    return *this;
  }

 private:
  Failure* failure_ = nullptr;
  ValueText* text_ = nullptr;  // found at the first value streamed
};

// One entry of a thread's context (ORVEX_INFO, ORVEX_SCOPED_TRACE), alive
// for its scope: `write` streams its text when a failure needs it.
struct Context {
  template <class F>
  Context(const F& write, const char* file_, unsigned line_) noexcept
      : write_closure(&call_closure<F>), closure(&write), file(file_), line(line_) {
    push_context(this);
  }
  ~Context() { pop_context(this); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void write(Message& message) const { write_closure(message, closure); }

  template <class F>
  static void call_closure(Message& message, const void* closure) {
    (*static_cast<const F*>(closure))(message);
  }
  static void push_context(Context* context) noexcept;
  static void pop_context(Context* context) noexcept;

  void (*write_closure)(Message&, const void*);
  const void* closure;
  const char* file;  // ORVEX_SCOPED_TRACE's position; nullptr for ORVEX_INFO
  unsigned line;
  const Context* previous = nullptr;
};

// `Report{verdict} = message` reports a failed verdict with what was
// streamed into it and the context in scope: in Stop mode by throwing
// CheckFailure, in Record mode by recording it.
struct Report {
  const Verdict& verdict;
  void operator=(const Message& message) const;
};

// Failure reports, out of line so that an assertion expands to little. Each
// builds the failure's message; the macro reports it.
Verdict fail_compare(const Site& site, Shown left, Shown right);
Verdict fail_truth(const Site& site, bool expected, Shown actual);
Verdict fail_near(const Site& site, Shown left, Shown right, Shown difference, Shown tolerance);
Verdict fail_near_ulps(const Site& site, Shown left, Shown right, unsigned long long distance,
                       unsigned long long tolerance);
Verdict fail_range(const Site& site, Shown left, Shown right, std::size_t index,
                   std::size_t left_size, std::size_t right_size);

// What a throwing assertion expects: any exception, or one of a type (named
// by a signature as put_placeholder takes it), with a text in its message.
struct Expectation {
  const char* type_signature = nullptr;  // nullptr: any type
  const char* needle = nullptr;          // nullptr: any message
  bool whole = false;                    // the message is the needle, not only contains it
};
// `in_handler`: called inside a catch handler, whose exception is the one
// thrown (forced unwinding of the thread is rethrown); otherwise nothing was.
Verdict fail_throws(const Site& site, Expectation expected, bool in_handler);
// Inside a catch handler: the statement threw although it should not have.
Verdict fail_no_throw(const Site& site);
// Whether the text of `size` bytes is `needle` (`whole`) or contains it.
[[nodiscard]] bool matches(const char* haystack, std::size_t size, const char* needle, bool whole);
// Inside a catch (...) handler: rethrows the forced unwinding of the thread
// (pthread_exit, cancellation), which no handler may swallow.
void pass_forced_unwinding();

unsigned long long ulp_distance(float a, float b);
unsigned long long ulp_distance(double a, double b);

template <class T>
inline constexpr bool is_plain_integer_v =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_char_v<T>;

enum class Rel { Eq, Ne, Lt, Le, Gt, Ge };

// A C string: a pointer to characters, or an array of them (its text ends
// at the first NUL or at its end).
template <class T>
using text_char_t = std::remove_cv_t<
    std::conditional_t<std::is_array_v<T>, std::remove_extent_t<T>, std::remove_pointer_t<T>>>;
template <class T>
inline constexpr bool is_c_text_v = (std::is_pointer_v<T> ||
                                     std::is_array_v<T>)&&is_char_v<text_char_t<T>>;
// Two C strings of one character type compare as texts, as they are shown.
template <class L, class R>
inline constexpr bool are_c_texts_v =
    is_c_text_v<L>&& is_c_text_v<R>&& std::is_same_v<text_char_t<L>, text_char_t<R>>;

template <class T>
constexpr bool is_null_text(const T& text) {
  if constexpr (std::is_pointer_v<T>) {
    return text == nullptr;
  } else {
    return false;
  }
}

template <class T>
constexpr std::size_t text_size(const T& text) {
  std::size_t size = 0;
  if constexpr (std::is_array_v<T>) {
    while (size < std::extent_v<T> && text[size] != 0) {
      ++size;
    }
  } else {
    while (text[size] != 0) {
      ++size;
    }
  }
  return size;
}

// Below, equal to or above zero as `left` sorts before, with or after
// `right`, code unit by code unit (unsigned, as strcmp); a null pointer
// sorts before every text and equals only another one.
template <class L, class R>
constexpr int compare_texts(const L& left, const R& right) {
  if (is_null_text(left) || is_null_text(right)) {
    return int{!is_null_text(left)} - int{!is_null_text(right)};
  }
  using Unit = std::make_unsigned_t<text_char_t<L>>;
  const std::size_t left_size = text_size(left);
  const std::size_t right_size = text_size(right);
  for (std::size_t i = 0; i < left_size && i < right_size; ++i) {
    if (left[i] != right[i]) {
      return static_cast<Unit>(left[i]) < static_cast<Unit>(right[i]) ? -1 : 1;
    }
  }
  return left_size < right_size ? -1 : left_size == right_size ? 0 : 1;
}

template <class L, class R>
constexpr bool less(const L& left, const R& right) {
  if constexpr (is_plain_integer_v<L> && is_plain_integer_v<R>) {
    return std::cmp_less(left, right);
  } else if constexpr (are_c_texts_v<L, R>) {
    return compare_texts(left, right) < 0;
  } else {
    return left < right;
  }
}

template <class L, class R>
constexpr bool equal(const L& left, const R& right) {
  if constexpr (is_plain_integer_v<L> && is_plain_integer_v<R>) {
    return std::cmp_equal(left, right);
  } else if constexpr (are_c_texts_v<L, R>) {
    return compare_texts(left, right) == 0;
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
Verdict compare(const Site& site, const L& left, const R& right) {
  if (!holds<kRel>(left, right)) [[unlikely]] {
    return fail_compare(site, shown(left), shown(right));
  }
  return {};
}

template <class T>
Verdict truth(const Site& site, bool expected, const T& value) {
  if (static_cast<bool>(value) != expected) [[unlikely]] {
    return fail_truth(site, expected, shown(value));
  }
  return {};
}

template <class L, class R, class T>
Verdict near(const Site& site, const L& left, const R& right, const T& tolerance) {
  using Common = std::common_type_t<L, R, T>;
  using F = std::conditional_t<std::is_floating_point_v<Common>, Common, double>;
  const F a = static_cast<F>(left);
  const F b = static_cast<F>(right);
  if (a == b) {  // equal infinities are near
    return {};
  }
  const F difference = a > b ? a - b : b - a;
  if (!(difference <= static_cast<F>(tolerance))) [[unlikely]] {  // NaN is never near
    return fail_near(site, shown(left), shown(right), shown(difference), shown(tolerance));
  }
  return {};
}

template <class L, class R>
Verdict near_ulps(const Site& site, const L& left, const R& right, unsigned long long ulps) {
  using F = std::common_type_t<L, R>;
  static_assert(std::is_same_v<F, float> || std::is_same_v<F, double>,
                "NEAR_ULPS compares float or double values");
  const unsigned long long distance = ulp_distance(static_cast<F>(left), static_cast<F>(right));
  if (distance > ulps) [[unlikely]] {
    return fail_near_ulps(site, shown(left), shown(right), distance, ulps);
  }
  return {};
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
Verdict range_eq(const Site& site, const L& left, const R& right) {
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
    return {};
  }
  std::size_t left_size = index;
  std::size_t right_size = index;
  for (; a != a_end; ++a) {
    ++left_size;
  }
  for (; b != b_end; ++b) {
    ++right_size;
  }
  return fail_range(site, shown(left), shown(right), index, left_size, right_size);
}

template <class E>
const char* type_signature() {
  return __PRETTY_FUNCTION__;
}

template <class E>
bool message_matches(const E& error, const char* needle, bool whole) {
  // A null text (what() may give one) holds nothing.
  if constexpr (requires { error.what(); }) {
    const char* text = error.what();
    return text != nullptr && matches(text, __builtin_strlen(text), needle, whole);
  } else if constexpr (requires { error.message().data(); }) {
    const auto& text = error.message();
    return matches(text.data(), text.size(), needle, whole);
  } else if constexpr (StringLike<E>) {
    return matches(error.data(), error.size(), needle, whole);
  } else if constexpr (std::is_same_v<E, const char*> || std::is_same_v<E, char*>) {
    return error != nullptr && matches(error, __builtin_strlen(error), needle, whole);
  } else {
    static_assert(sizeof(E) == 0, "THROWS_WITH needs an exception type with a message");
    return false;
  }
}

template <class F>
Verdict throws(const Site& site, F&& statement) {
  try {
    statement();
  } catch (...) {
    pass_forced_unwinding();
    return {};
  }
  return fail_throws(site, Expectation{}, false);
}

template <class E, class F>
Verdict throws_as(const Site& site, F&& statement, const char* needle, bool whole) {
  const Expectation expected{type_signature<E>(), needle, whole};
  try {
    statement();
  } catch (const E& error) {
    if (needle != nullptr && !message_matches(error, needle, whole)) {
      return fail_throws(site, expected, true);
    }
    return {};
  } catch (...) {
    return fail_throws(site, expected, true);
  }
  return fail_throws(site, expected, false);
}

template <class F>
Verdict no_throw(const Site& site, F&& statement) {
  try {
    statement();
  } catch (...) {
    return fail_no_throw(site);
  }
  return {};
}

}  // namespace runner::detail

#define ORVEX_DETAIL_SITE(mode, text)                                                       \
  ::runner::detail::Site {                                                                  \
    ::runner::detail::Mode::mode, text, __FILE__, __LINE__, unsigned(ORVEX_DETAIL_COLUMN()) \
  }

// Every assertion macro is this one around an expression giving a Verdict:
// nothing more runs when it held; when it failed, the else branch gathers
// what is streamed after the macro and reports the failure with it. The
// switch keeps an `if` around the macro from taking its `else`.
#define ORVEX_DETAIL_ASSERTION(verdict)                             \
  switch (0)                                                        \
  case 0:                                                           \
  default:                                                          \
    if (::runner::detail::Verdict orvex_detail_verdict = verdict) { \
    } else                                                          \
      ::runner::detail::Report{orvex_detail_verdict} =              \
          ::runner::detail::Message(orvex_detail_verdict)

#define ORVEX_DETAIL_COMPARE(mode, rel, op, a, b)                               \
  ORVEX_DETAIL_ASSERTION(::runner::detail::compare<::runner::detail::Rel::rel>( \
      ORVEX_DETAIL_SITE(mode, #a " " #op " " #b), a, b))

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

#define ORVEX_DETAIL_TRUTH(mode, expected, text, c) \
  ORVEX_DETAIL_ASSERTION(::runner::detail::truth(ORVEX_DETAIL_SITE(mode, text), expected, c))
#define ORVEX_ASSERT_TRUE(c) ORVEX_DETAIL_TRUTH(Stop, true, #c, c)
#define ORVEX_ASSERT_FALSE(c) ORVEX_DETAIL_TRUTH(Stop, false, "!(" #c ")", c)
#define ORVEX_EXPECT_TRUE(c) ORVEX_DETAIL_TRUTH(Record, true, #c, c)
#define ORVEX_EXPECT_FALSE(c) ORVEX_DETAIL_TRUTH(Record, false, "!(" #c ")", c)

#define ORVEX_DETAIL_NEAR(mode, a, b, tolerance) \
  ORVEX_DETAIL_ASSERTION(::runner::detail::near( \
      ORVEX_DETAIL_SITE(mode, #a " == " #b " within " #tolerance), a, b, tolerance))
#define ORVEX_DETAIL_NEAR_ULPS(mode, a, b, ulps)      \
  ORVEX_DETAIL_ASSERTION(::runner::detail::near_ulps( \
      ORVEX_DETAIL_SITE(mode, #a " == " #b " within " #ulps " ULPs"), a, b, ulps))
#define ORVEX_ASSERT_NEAR(a, b, tolerance) ORVEX_DETAIL_NEAR(Stop, a, b, tolerance)
#define ORVEX_EXPECT_NEAR(a, b, tolerance) ORVEX_DETAIL_NEAR(Record, a, b, tolerance)
#define ORVEX_ASSERT_NEAR_ULPS(a, b, ulps) ORVEX_DETAIL_NEAR_ULPS(Stop, a, b, ulps)
#define ORVEX_EXPECT_NEAR_ULPS(a, b, ulps) ORVEX_DETAIL_NEAR_ULPS(Record, a, b, ulps)

#define ORVEX_DETAIL_RANGE_EQ(mode, a, b) \
  ORVEX_DETAIL_ASSERTION(::runner::detail::range_eq(ORVEX_DETAIL_SITE(mode, #a " == " #b), a, b))
#define ORVEX_ASSERT_RANGE_EQ(a, b) ORVEX_DETAIL_RANGE_EQ(Stop, a, b)
#define ORVEX_EXPECT_RANGE_EQ(a, b) ORVEX_DETAIL_RANGE_EQ(Record, a, b)

#define ORVEX_DETAIL_THROWS(mode, statement) \
  ORVEX_DETAIL_ASSERTION(                    \
      ::runner::detail::throws(ORVEX_DETAIL_SITE(mode, #statement), [&] { statement; }))
#define ORVEX_DETAIL_THROWS_AS(mode, statement, E, needle, whole) \
  ORVEX_DETAIL_ASSERTION(::runner::detail::throws_as<E>(          \
      ORVEX_DETAIL_SITE(mode, #statement), [&] { statement; }, needle, whole))
#define ORVEX_DETAIL_NO_THROW(mode, statement) \
  ORVEX_DETAIL_ASSERTION(                      \
      ::runner::detail::no_throw(ORVEX_DETAIL_SITE(mode, #statement), [&] { statement; }))
#define ORVEX_ASSERT_THROWS(statement) ORVEX_DETAIL_THROWS(Stop, statement)
#define ORVEX_EXPECT_THROWS(statement) ORVEX_DETAIL_THROWS(Record, statement)
#define ORVEX_ASSERT_THROWS_AS(statement, E) \
  ORVEX_DETAIL_THROWS_AS(Stop, statement, E, nullptr, false)
#define ORVEX_EXPECT_THROWS_AS(statement, E) \
  ORVEX_DETAIL_THROWS_AS(Record, statement, E, nullptr, false)
#define ORVEX_ASSERT_THROWS_WITH(statement, E, text) \
  ORVEX_DETAIL_THROWS_AS(Stop, statement, E, text, true)
#define ORVEX_EXPECT_THROWS_WITH(statement, E, text) \
  ORVEX_DETAIL_THROWS_AS(Record, statement, E, text, true)
#define ORVEX_ASSERT_THROWS_WITH_SUBSTR(statement, E, text) \
  ORVEX_DETAIL_THROWS_AS(Stop, statement, E, text, false)
#define ORVEX_EXPECT_THROWS_WITH_SUBSTR(statement, E, text) \
  ORVEX_DETAIL_THROWS_AS(Record, statement, E, text, false)
#define ORVEX_ASSERT_NO_THROW(statement) ORVEX_DETAIL_NO_THROW(Stop, statement)
#define ORVEX_EXPECT_NO_THROW(statement) ORVEX_DETAIL_NO_THROW(Record, statement)

// Context shown with every failure of an assertion in the enclosing scope,
// on this thread and on the threads it starts meanwhile: ORVEX_INFO("i = " << i)
// adds the line "with: i = 3", ORVEX_SCOPED_TRACE(text) the line
// "trace: {file}:{line}: text". The text is streamed as after an assertion,
// and only when a failure shows it (for a started thread: when it starts).
#define ORVEX_DETAIL_CAT2(a, b) a##b
#define ORVEX_DETAIL_CAT(a, b) ORVEX_DETAIL_CAT2(a, b)
#define ORVEX_DETAIL_CONTEXT(name, file, line, ...)                                 \
  const auto ORVEX_DETAIL_CAT(name, _text) = [&](::runner::detail::Message& name) { \
    name << __VA_ARGS__;                                                            \
  };                                                                                \
  const ::runner::detail::Context name(ORVEX_DETAIL_CAT(name, _text), file, line)
#define ORVEX_INFO(...)                                                                  \
  ORVEX_DETAIL_CONTEXT(ORVEX_DETAIL_CAT(orvex_detail_context_, __COUNTER__), nullptr, 0, \
                       __VA_ARGS__)
#define ORVEX_SCOPED_TRACE(...)                                                                  \
  ORVEX_DETAIL_CONTEXT(ORVEX_DETAIL_CAT(orvex_detail_context_, __COUNTER__), __FILE__, __LINE__, \
                       __VA_ARGS__)
