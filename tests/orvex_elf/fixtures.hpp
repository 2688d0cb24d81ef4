// Small image builders shared by the library's tests, and the comparison of
// the bulk call with a loop of single calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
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

// `size` bytes, each different from its neighbours, so that a store one
// byte off shows.
inline Bytes patterned(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<std::uint8_t>(0x5A + 37 * i);
  }
  return image;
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

// What a loop of apply_relocation calls does with a batch: the image after,
// how many were applied, and the failing call's message (empty when none
// failed). A failed call must leave the image as it was.
struct SingleCalls {
  Bytes image;
  std::size_t applied = 0;
  std::string message;
};

inline SingleCalls single_calls(Bytes image, std::span<const orvex_elf::Relocation> relocations) {
  SingleCalls out;
  for (const orvex_elf::Relocation& r : relocations) {
    const Bytes before = image;
    const orvex_elf::Result<void> result =
        orvex_elf::apply_relocation(image, r.offset, r.type, r.value, r.image_base);
    if (!result.has_value()) {
      EXPECT_EQ(image, before) << "a failed single call changed the image";
      out.message = link_message(result.error());
      break;
    }
    ++out.applied;
  }
  out.image = std::move(image);
  return out;
}

// Expects apply_relocations to do to `start` what single calls do with
// `batch`: the same bytes, the same count applied and the same first
// failure. Returns what the single calls did.
inline SingleCalls expect_bulk_matches_single_calls(const Bytes& start,
                                                    std::span<const orvex_elf::Relocation> batch) {
  SingleCalls want = single_calls(start, batch);
  Bytes image = start;
  const orvex_elf::RelocationsResult got = orvex_elf::apply_relocations(image, batch);
  EXPECT_EQ(got.applied, want.applied);
  EXPECT_EQ(image, want.image);
  if (want.message.empty()) {
    EXPECT_TRUE(got.result.has_value()) << orvex_elf::debug_text(got.result.error());
  } else if (got.result.has_value()) {
    ADD_FAILURE() << "the bulk call succeeded where a single call failed with: " << want.message;
  } else {
    EXPECT_EQ(link_message(got.result.error()), want.message);
  }
  return want;
}

}  // namespace orvex_elf_test
