// How a check body stops with a failure: the assertion helpers a check calls.
//
// A failing body throws `CheckFailure` (directly or through the assertion
// helpers); the check's own thread catches it. Any other exception that leaves
// a body also counts as a failure stop.
#pragma once

#include <charconv>
#include <concepts>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "runner/source_location.hpp"

namespace runner {

class CheckFailure {
 public:
  explicit CheckFailure(std::string message, SourceLocation where = SourceLocation::current())
      : message_(std::move(message)), where_(where) {}

  const std::string& message() const noexcept { return message_; }
  const SourceLocation& where() const noexcept { return where_; }

 private:
  std::string message_;
  SourceLocation where_;
};

// Stops the calling check with `message`.
[[noreturn]] inline void fail_check(std::string message,
                                    SourceLocation where = SourceLocation::current()) {
  throw CheckFailure(std::move(message), where);
}

namespace detail {
template <class T>
std::string show(const T& value) {
  if constexpr (std::integral<T> && !std::same_as<T, bool>) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
  } else {
    std::ostringstream s;
    s << value;
    return s.str();
  }
}
}  // namespace detail

// Stops the check unless left == right; values are shown in decimal.
template <class L, class R>
void check_eq(const L& left, const R& right, SourceLocation where = SourceLocation::current()) {
  if (!(left == right)) {
    throw CheckFailure("assertion `left == right` failed\n  left: " + detail::show(left) +
                           "\n right: " + detail::show(right),
                       where);
  }
}

inline constexpr std::string_view kRequiredValueHeldError =
    "the result was required to hold a value but held an error";

// Returns the value of a result that must hold one; otherwise stops the check
// with kRequiredValueHeldError, ": " and the error's debug text, found through
// `debug_text(error)`. A named result gives a reference to its value; a
// temporary one gives the value itself, which outlives the temporary.
template <class Result>
decltype(auto) require_value(Result&& result, SourceLocation where = SourceLocation::current()) {
  if (!result.has_value()) {
    throw CheckFailure(std::string(kRequiredValueHeldError) + ": " + debug_text(result.error()),
                       where);
  }
  if constexpr (std::is_lvalue_reference_v<Result>) {
    return result.value();
  } else {
    using Value = std::remove_cvref_t<decltype(result.value())>;
    return Value(std::move(result).value());
  }
}

}  // namespace runner
