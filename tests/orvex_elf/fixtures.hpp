// Small image builders shared by the library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvex_elf/orvex_elf.hpp"

namespace orvex_elf_test {

using Bytes = std::vector<std::uint8_t>;

// The four little-endian bytes of `word`.
inline Bytes word(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// `size` bytes of `fill`, so that a stray store shows.
inline Bytes filled(std::size_t size, std::uint8_t fill = 0xA5) {
  return Bytes(size, fill);
}

// `prefix`, then `middle`, then `suffix`.
inline Bytes join(const Bytes& prefix, const Bytes& middle, const Bytes& suffix = {}) {
  Bytes out = prefix;
  out.insert(out.end(), middle.begin(), middle.end());
  out.insert(out.end(), suffix.begin(), suffix.end());
  return out;
}

// The error's message for a Link error, or a text that names the wrong kind.
inline std::string link_message(const orvex_elf::ElfError& error) {
  if (error.kind() != orvex_elf::ElfError::Kind::Link) {
    return "<not a Link error: " + orvex_elf::debug_text(error) + ">";
  }
  return std::string(error.message());
}

// Checks a result against a table row's want: the value, or the exact
// message of a Link error.
template <class T>
void expect_value_or_message(const orvex_elf::Result<T>& got,
                             const std::variant<T, std::string_view>& want) {
  if (const T* value = std::get_if<T>(&want)) {
    ASSERT_TRUE(got.has_value()) << orvex_elf::debug_text(got.error());
    EXPECT_EQ(got.value(), *value);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(link_message(got.error()), std::get<std::string_view>(want));
  }
}

}  // namespace orvex_elf_test
