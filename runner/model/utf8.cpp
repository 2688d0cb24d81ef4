/*
 * Finds where bytes are well-formed UTF-8 and encodes code points as UTF-8. Validation, the lossy
 * copy and the length query all rest on sequence_length, so they agree on what is well-formed. It
 * gives the length of a good sequence, or else how many bytes of a bad one to skip. The wide-text
 * conversion goes the other way, through append_code_point, and shares the replacement character
 * with the lossy copy.
 */
#include "runner/model/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace runner {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 when it is
// ill-formed; `maximal` then receives the length of the maximal ill-formed
// prefix (at least 1), following the table of well-formed byte sequences.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& maximal) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  // Read before any bound check, so `i` must be less than s.size().
  const std::uint8_t b0 = byte(i);
  maximal = 1;
  if (b0 < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrowed ranges reject overlong forms after E0 and F0, surrogates after ED, and values
    // above 0x10FFFF after F4.
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      return 0;
    }
    const std::uint8_t b = byte(i + k);
    // Only the second byte has a narrowed range.
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      return 0;
    }
    // Counts the bytes accepted so far. For F0 9F 41 it is 2 when 41 fails, so the lossy copy
    // writes one U+FFFD for F0 9F and keeps the 41.
    maximal = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t maximal = 0;
    const std::size_t n = sequence_length(bytes, i, maximal);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  // Bytes from run_start up to `i` are valid but not yet copied, which lets them go out in one
  // append. For 61 FF 62, the FF at i = 1 flushes 61, adds U+FFFD and sets run_start to 2; the
  // append after the loop writes 62.
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t maximal = 0;
    const std::size_t n = sequence_length(bytes, i, maximal);
    if (n != 0) {
      i += n;
      continue;
    }
    out.append(bytes.substr(run_start, i - run_start));
    out.append(kReplacement);
    i += maximal;
    run_start = i;
  }
  out.append(bytes.substr(run_start));
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  std::size_t maximal = 0;
  return sequence_length(bytes, i, maximal);
}

// Does not test for surrogates or the upper limit, so callers check is_scalar_value first. The
// thresholds choose one to four bytes: 0x20AC is below 0x10000 and becomes E2 82 AC.
void append_code_point(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_wide_as_utf8(std::string& out, std::wstring_view text) {
  static_assert(sizeof(wchar_t) == 4, "one code point per wchar_t");
  for (const wchar_t wide : text) {
    const auto c = static_cast<std::uint32_t>(wide);
    if (is_scalar_value(c)) {
      append_code_point(out, c);
    } else {
      out.append(kReplacement);
    }
  }
}

}  // namespace runner
