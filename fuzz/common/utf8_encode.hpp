// UTF-8 encoding of one code point, for the fuzz targets' reference decoders
// and parsers (independent of the product's own UTF-8 code).
#pragma once

#include <cstdint>
#include <string>

namespace fuzz {

inline void encode_utf8(std::string& out, char32_t cp) {
  const auto put = [&](char32_t v) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(v)));
  };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

}  // namespace fuzz
