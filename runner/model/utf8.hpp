// UTF-8 validation and the lossy conversion every report uses for captured
// bytes: each maximal ill-formed subsequence becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out` as valid UTF-8, replacing each maximal ill-formed
// subsequence (the Unicode recommendation) with U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// Appends wide text (one code point per wchar_t) to `out` as UTF-8; a value
// that is no Unicode scalar value (a surrogate, beyond U+10FFFF) becomes
// U+FFFD.
void append_wide_as_utf8(std::string& out, std::wstring_view text);

// Not a surrogate and at most U+10FFFF.
[[nodiscard]] constexpr bool is_scalar_value(std::uint32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Appends the scalar value `c` as UTF-8.
void append_code_point(std::string& out, std::uint32_t c);

// The length of the well-formed sequence starting at bytes[i], 0 when the
// bytes there are ill-formed.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

}  // namespace runner
