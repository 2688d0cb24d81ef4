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

}  // namespace runner
