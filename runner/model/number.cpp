/*
 * Parses unsigned decimal text against a limit the caller gives and words the reasons for refusal;
 * decimal_value runs parse_decimal and drops the reason.
 */
#include "runner/model/number.hpp"

namespace runner {

std::string_view reason_text(NumberError error) {
  switch (error) {
  case NumberError::Empty:
    return "cannot parse integer from empty string";
  case NumberError::InvalidDigit:
    return "invalid digit found in string";
  case NumberError::TooLarge:
    return "number too large to fit in target type";
  }
  return {};
}

std::variant<std::uint64_t, NumberError> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) {
    return NumberError::Empty;
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" is an invalid digit, not an empty string.
    if (text.empty()) {
      return NumberError::InvalidDigit;
    }
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return NumberError::InvalidDigit;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `value` cannot overflow: with max 255 and value 25, digit 5
    // passes (25 > 25 is false) and digit 6 fails (25 > 24).
    if (value > (max - digit) / 10) {
      return NumberError::TooLarge;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> decimal_value(std::string_view text, std::uint64_t max) {
  const auto parsed = parse_decimal(text, max);
  if (const auto* value = std::get_if<std::uint64_t>(&parsed)) {
    return *value;
  }
  return std::nullopt;
}

}  // namespace runner
