// Decimal unsigned numbers as the command line and the environment give
// them: digits only, with an optional leading "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace runner {

// Why a number did not parse; the text is the `{reason}` of the messages.
enum class NumberError { Empty, InvalidDigit, TooLarge };

// "cannot parse integer from empty string", "invalid digit found in string"
// or "number too large to fit in target type".
[[nodiscard]] std::string_view reason_text(NumberError error);

// `text` as a number no greater than `max`. Characters are examined left to
// right and the first problem is the one reported, so "99999999999999999999x"
// is too large rather than an invalid digit.
[[nodiscard]] std::variant<std::uint64_t, NumberError> parse_decimal(std::string_view text,
                                                                     std::uint64_t max);

// The same number, or nothing when it does not parse, for a setting whose
// malformed value stands for its default.
[[nodiscard]] std::optional<std::uint64_t> decimal_value(std::string_view text, std::uint64_t max);

}  // namespace runner
