// UTF-8 validation and the lossy conversion every report uses for captured
// bytes: each maximal ill-formed subsequence becomes one U+FFFD.
#pragma once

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

}  // namespace runner
