// How a check body stops with a failure: the assertion helpers a check calls.
//
// A failing body throws `CheckFailure` (directly or through the assertion
// helpers); the check's own thread catches it. Any other exception that leaves
// a body also counts as a failure stop.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "runner/assert.hpp"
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

namespace detail {
// Throws check_eq's failure for the two values.
[[noreturn]] void fail_check_eq(Shown left, Shown right, SourceLocation where);
}  // namespace detail

// Stops the calling check with `message`.
[[noreturn]] inline void fail_check(std::string message,
                                    SourceLocation where = SourceLocation::current()) {
  throw CheckFailure(std::move(message), where);
}

// Stops the check unless left == right (integers compare by value, whatever
// their signedness); values are shown as the assertions show them
// (runner/show.hpp): integers in decimal.
template <class L, class R>
void check_eq(const L& left, const R& right, SourceLocation where = SourceLocation::current()) {
  if (!detail::equal(left, right)) {
    detail::fail_check_eq(detail::shown(left), detail::shown(right), where);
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
