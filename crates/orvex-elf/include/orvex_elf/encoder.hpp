// The Tessmorn relocation encoder behind apply_relocation and
// apply_relocations: the tests of every type and the patch each makes. It
// lives in a header so both calls inline it; a failure comes back as a Patch
// that names what failed, and the library builds the error out of line.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvex_elf::detail {

// How one relocation ended.
enum class Fault : std::uint8_t {
  kNone,             // applied
  kUnrepresentable,  // a test of its type failed on `number`
  kUnknown,          // not a known type
  kOutside,          // the field is not inside the image
};

struct Patch {
  Fault fault = Fault::kNone;
  std::uint64_t number = 0;  // the number an unrepresentable error shows
};

inline constexpr Patch kApplied{};

[[gnu::always_inline]] inline Patch invalid(std::uint64_t number) {
  return {Fault::kUnrepresentable, number};
}

// True when `length` bytes from `offset` lie inside `image_size` bytes,
// written so that no sum can wrap. The length is tested first: for a field of
// fixed width both that test and the difference are the same for every
// relocation of a loop, which leaves one comparison per relocation.
constexpr bool range_inside(std::uint64_t image_size, std::uint64_t offset, std::uint64_t length) {
  return length <= image_size && offset <= image_size - length;
}

// The bodies of read_u32 and write. The encoder uses them directly, kept
// inline, so that a patch compiles to a test, one load and one store.
[[gnu::always_inline]] inline bool read_word(std::span<const std::uint8_t> image,
                                             std::uint64_t offset, std::uint32_t& word) {
  if (!range_inside(image.size(), offset, 4)) [[unlikely]] {
    return false;
  }
  const std::uint8_t* field = image.data() + offset;
  word = static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
         static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24;
  return true;
}

[[gnu::always_inline]] inline bool write_bytes(std::span<std::uint8_t> image, std::uint64_t offset,
                                               std::span<const std::uint8_t> bytes) {
  if (!range_inside(image.size(), offset, bytes.size())) [[unlikely]] {
    return false;
  }
  // An empty image may have no storage at all; copy nothing then. `bytes` may
  // view the image itself, so the copy must allow overlap.
  if (!bytes.empty()) {
    std::memmove(image.data() + offset, bytes.data(), bytes.size());
  }
  return true;
}

// Stores the low N bytes of `number` little-endian.
template <std::size_t N>
[[gnu::always_inline]] inline Patch store_le(std::span<std::uint8_t> image, std::uint64_t offset,
                                             std::uint64_t number) {
  std::array<std::uint8_t, N> bytes;
  if constexpr (std::endian::native == std::endian::little) {
    // The number's own first bytes: one register store, where assembling
    // the bytes one by one would merge partial registers.
    std::memcpy(bytes.data(), &number, N);
  } else {
    for (std::size_t i = 0; i < N; ++i) {
      bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
  }
  if (!write_bytes(image, offset, bytes)) [[unlikely]] {
    return {Fault::kOutside};
  }
  return kApplied;
}

// Replaces the bits of `mask` in the 32-bit word at `offset` with `field`.
[[gnu::always_inline]] inline Patch insert_field(std::span<std::uint8_t> image,
                                                 std::uint64_t offset, std::uint32_t mask,
                                                 std::uint32_t field) {
  std::uint32_t current = 0;
  if (!read_word(image, offset, current)) [[unlikely]] {
    return {Fault::kOutside};
  }
  return store_le<4>(image, offset, (current & ~mask) | field);
}

// 16-bit field holding number >> shift; the low `shift` bits must be clear.
[[gnu::always_inline]] inline Patch scaled_u16(std::span<std::uint8_t> image, std::uint64_t offset,
                                               std::uint64_t number, unsigned shift) {
  const std::uint64_t low_bits = (std::uint64_t{1} << shift) - 1;
  if ((number & low_bits) != 0) [[unlikely]] {
    return invalid(number);
  }
  number >>= shift;
  if (number > 0xFFFF) [[unlikely]] {
    return invalid(number);
  }
  return store_le<2>(image, offset, number);
}

// The low `bits` bits of the word at `offset` hold `number`.
[[gnu::always_inline]] inline Patch low_bits_field(std::span<std::uint8_t> image,
                                                   std::uint64_t offset, std::uint64_t number,
                                                   unsigned bits) {
  if (number >= (std::uint64_t{1} << bits)) [[unlikely]] {
    return invalid(number);
  }
  const std::uint32_t mask = static_cast<std::uint32_t>((std::uint64_t{1} << bits) - 1);
  return insert_field(image, offset, mask, static_cast<std::uint32_t>(number));
}

// Encodes `value` into the field of type `relocation` at `offset`, or tells
// why not; the image changes only when the result is kApplied. Called with a
// constant type, it compiles to that type's tests and patch alone.
[[gnu::always_inline]] inline Patch encode(std::span<std::uint8_t> image, std::uint64_t offset,
                                           std::uint32_t relocation, std::uint64_t value,
                                           std::uint32_t image_base) {
  switch (relocation) {
  case 0:
    return kApplied;
  case 1:
    // Type 1 tests its own bounds and stores its byte directly.
    if (value > 0xFF || offset >= image.size()) [[unlikely]] {
      return invalid(value);
    }
    image[offset] = static_cast<std::uint8_t>(value);
    return kApplied;
  case 2:
    return scaled_u16(image, offset, value, 0);
  case 3:
    return low_bits_field(image, offset, value, 20);
  case 4:
    if (value > 0xFFFFFFFF) [[unlikely]] {
      return invalid(value);
    }
    return store_le<4>(image, offset, value);
  case 5:
    return store_le<8>(image, offset, value);
  case 6:
    if (value < image_base) [[unlikely]] {
      return invalid(value);
    }
    return scaled_u16(image, offset, value - image_base, 2);
  case 7:
  case 8: {
    if ((value & 3) != 0) [[unlikely]] {
      return invalid(value);
    }
    return low_bits_field(image, offset, value >> 2, relocation == 7 ? 18 : 19);
  }
  case 9: {
    // Type 9 tests alignment on the absolute value, before image_base is
    // subtracted; the shift then drops any remainder of the difference.
    if ((value & 3) != 0 || value < image_base) [[unlikely]] {
      return invalid(value);
    }
    const std::uint64_t number = (value - image_base) >> 2;
    if (number > 0xFFFF) [[unlikely]] {
      return invalid(number);
    }
    const std::uint32_t split =
        static_cast<std::uint32_t>((number & 0xF000) << 4 | (number & 0x0FFF));
    return insert_field(image, offset, 0x000F0FFF, split);
  }
  case 14:
    return scaled_u16(image, offset, value, 3);
  case 15:
    return scaled_u16(image, offset, value, 4);
  case 16:
    return scaled_u16(image, offset, value, 5);
  case 17:
    return low_bits_field(image, offset, value, 21);
  default:
    // 10 to 13 and everything above 17.
    return {Fault::kUnknown};
  }
}

}  // namespace orvex_elf::detail
