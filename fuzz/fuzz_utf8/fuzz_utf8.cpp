// Fuzzes the lossy UTF-8 conversion against a decoder written here from the
// table of well-formed byte sequences: the output is valid, the conversion is
// idempotent, valid input passes unchanged, and both agree byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/common/utf8_encode.hpp"
#include "runner/model/utf8.hpp"

namespace {

// One row of the table: the lead bytes it covers and the range of each
// following byte.
struct Row {
  std::uint8_t lead_lo, lead_hi;
  int trail_count;
  std::uint8_t trail_lo[3], trail_hi[3];
};

constexpr Row kRows[] = {
    {0x00, 0x7F, 0, {}, {}},
    {0xC2, 0xDF, 1, {0x80}, {0xBF}},
    {0xE0, 0xE0, 2, {0xA0, 0x80}, {0xBF, 0xBF}},
    {0xE1, 0xEC, 2, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xED, 0xED, 2, {0x80, 0x80}, {0x9F, 0xBF}},
    {0xEE, 0xEF, 2, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xF0, 0xF0, 3, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF1, 0xF3, 3, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF4, 0xF4, 3, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
};

constexpr char32_t kReplacementChar = 0xFFFD;

struct Decoded {
  std::string text;  // re-encoded code points, U+FFFD for each maximal ill-formed part
  bool valid = true;
};

// Decodes to code points and encodes them again, so a sequence is copied
// only if its bits were understood.
Decoded reference_decode(std::string_view bytes) {
  Decoded d;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const Row* row = nullptr;
    for (const Row& r : kRows) {
      if (lead >= r.lead_lo && lead <= r.lead_hi) {
        row = &r;
      }
    }
    if (row == nullptr) {
      d.valid = false;
      fuzz::encode_utf8(d.text, kReplacementChar);
      ++i;
      continue;
    }
    int matched = 0;
    while (matched < row->trail_count && i + 1 + static_cast<std::size_t>(matched) < bytes.size()) {
      const auto b = static_cast<std::uint8_t>(bytes[i + 1 + static_cast<std::size_t>(matched)]);
      if (b < row->trail_lo[matched] || b > row->trail_hi[matched]) {
        break;
      }
      ++matched;
    }
    if (matched < row->trail_count) {
      // The maximal subpart: the lead and every trail byte that still fit.
      d.valid = false;
      fuzz::encode_utf8(d.text, kReplacementChar);
      i += 1 + static_cast<std::size_t>(matched);
      continue;
    }
    static constexpr std::uint8_t kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = lead & kLeadMask[row->trail_count];
    for (int k = 1; k <= row->trail_count; ++k) {
      cp = (cp << 6) | (static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]) & 0x3Fu);
    }
    fuzz::encode_utf8(d.text, cp);
    i += 1 + static_cast<std::size_t>(row->trail_count);
  }
  return d;
}

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_utf8: property violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string out = runner::to_utf8_lossy(bytes);
  const Decoded ref = reference_decode(bytes);

  require(runner::is_valid_utf8(out), "to_utf8_lossy output is valid UTF-8");
  require(runner::to_utf8_lossy(out) == out, "to_utf8_lossy is idempotent on its output");
  require(runner::is_valid_utf8(bytes) == ref.valid, "is_valid_utf8 agrees with the reference");
  require(out == ref.text, "to_utf8_lossy agrees with the reference decoder");
  if (ref.valid) {
    require(out == bytes, "valid input passes unchanged");
  }

  // Appending keeps what the string held and adds the same conversion.
  std::string appended = "\xF0\x9F";  // an incomplete sequence must stay as it was
  runner::append_utf8_lossy(appended, bytes);
  require(appended == "\xF0\x9F" + out, "append_utf8_lossy appends the conversion");
  return 0;
}
