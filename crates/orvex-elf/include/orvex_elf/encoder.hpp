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

// Every type the encoder knows, ascending, as X(type); any other type is
// unknown. This list is the one place a type becomes known: kKnownTypes and
// the `known` column of kFieldRules are made from it, and so is the switch
// that gives each type a loop of its own in apply_relocations (a macro, as
// only a switch written out keeps that dispatch's code; see src/lib.cpp).
// encode must have a case for each and kFieldRules a row;
// tests/orvex_elf/rules_test.cpp holds the two to each other.
#define ORVEX_ELF_KNOWN_TYPES(X) \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(14) X(15) X(16) X(17)

#define ORVEX_ELF_TYPE_ENTRY(type) type,
inline constexpr auto kKnownTypes =
    std::to_array<std::uint32_t>({ORVEX_ELF_KNOWN_TYPES(ORVEX_ELF_TYPE_ENTRY)});
#undef ORVEX_ELF_TYPE_ENTRY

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

// The little-endian 32-bit word at `at`, inside the image.
[[gnu::always_inline]] inline std::uint32_t load_le32_at(const std::uint8_t* at) {
  if constexpr (std::endian::native == std::endian::little) {
    // One load: clang, seeing bytes it will mask away, loads the others one
    // by one when the word is assembled from bytes.
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
  } else {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
  }
}

// The bodies of read_u32 and write. The encoder uses them directly, kept
// inline, so that a patch compiles to a test, one load and one store.
[[gnu::always_inline]] inline bool read_word(std::span<const std::uint8_t> image,
                                             std::uint64_t offset, std::uint32_t& word) {
  if (!range_inside(image.size(), offset, 4)) [[unlikely]] {
    return false;
  }
  word = load_le32_at(image.data() + offset);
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

// Stores the low N bytes of `number` little-endian at `at`, inside the image.
template <std::size_t N>
[[gnu::always_inline]] inline void store_le_at(std::uint8_t* at, std::uint64_t number) {
  if constexpr (std::endian::native == std::endian::little) {
    // The number's own first bytes: one register store, where assembling
    // the bytes one by one would merge partial registers.
    std::memcpy(at, &number, N);
  } else {
    for (std::size_t i = 0; i < N; ++i) {
      at[i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
  }
}

// Stores the low N bytes of `number` little-endian.
template <std::size_t N>
[[gnu::always_inline]] inline Patch store_le(std::span<std::uint8_t> image, std::uint64_t offset,
                                             std::uint64_t number) {
  if (!range_inside(image.size(), offset, N)) [[unlikely]] {
    return {Fault::kOutside};
  }
  store_le_at<N>(image.data() + offset, number);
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
  case 6: {
    // The tests in one branch; a value below image_base wraps the difference
    // past the field. Which test failed is worked out only on failure.
    const std::uint64_t difference = value - image_base;
    if (((difference & 3) | (difference >> 2 >> 16)) != 0) [[unlikely]] {
      return value < image_base ? invalid(value) : scaled_u16(image, offset, difference, 2);
    }
    return store_le<2>(image, offset, difference >> 2);
  }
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
    // Not in kKnownTypes.
    return {Fault::kUnknown};
  }
}

// The tests and field of every known type as data, for a relocation whose
// neighbours have other types. encode's switch on the type is a branch
// mispredicted about as often as the type changes; here every test is
// arithmetic on the type's row, and the one branch left is on the width
// stored, as in any loop storing fields of mixed widths. It applies only
// what encode applies, with the same bytes; whatever it declines (a failure,
// an unknown type) goes to encode, whose fault is then the one reported.
struct FieldRule {
  bool known = false;           // set from kKnownTypes
  std::uint8_t store = 0;       // bytes stored (4: into the word, under `mask`); 0: none
  std::uint8_t shift = 0;       // the field holds number >> shift
  std::uint32_t base_mask = 0;  // ~0: the number is value - image_base, value >= image_base
  std::uint64_t offset_mask = UINT64_MAX;  // 0 for the type that touches no field
  std::uint64_t value_low = 0;             // bits that must be clear in the value
  std::uint64_t number_low = 0;            // bits that must be clear in the number
  std::uint64_t max = UINT64_MAX;          // largest number >> shift
  std::uint32_t mask = 0;                  // the field's bits in the word
  std::uint64_t kept = UINT64_MAX;         // bits that stay in place; the others move up 4 (type 9)
};

// One row per type up to the largest known; a type past the end is unknown.
inline constexpr std::array<FieldRule, kKnownTypes.back() + 1> kFieldRules = [] {
  std::array<FieldRule, kKnownTypes.back() + 1> r{};
  const auto word = [](std::uint64_t max) {
    return FieldRule{.store = 4, .max = max, .mask = static_cast<std::uint32_t>(max)};
  };
  const auto u16 = [](unsigned shift) {
    return FieldRule{.store = 2,
                     .shift = static_cast<std::uint8_t>(shift),
                     .number_low = (std::uint64_t{1} << shift) - 1,
                     .max = 0xFFFF};
  };
  r[0] = {.offset_mask = 0};
  r[1] = {.store = 1, .max = 0xFF};
  r[2] = u16(0);
  r[3] = word(0xFFFFF);
  r[4] = word(0xFFFFFFFF);
  r[5] = {.store = 8};
  r[6] = u16(2);
  r[6].base_mask = UINT32_MAX;
  r[7] = word(0x3FFFF);
  r[8] = word(0x7FFFF);
  r[9] = word(0xFFFF);
  r[9].base_mask = UINT32_MAX;
  r[9].mask = 0x000F0FFF;
  r[9].kept = 0x0FFF;
  for (const std::size_t type : {7u, 8u, 9u}) {
    r[type].value_low = 3;  // type 9: on the absolute value; the shift drops the rest
    r[type].shift = 2;
  }
  r[14] = u16(3);
  r[15] = u16(4);
  r[16] = u16(5);
  r[17] = word(0x1FFFFF);
  for (const std::uint32_t type : kKnownTypes) {
    r[type].known = true;
  }
  return r;
}();

// The list ascends, so its last type sizes the table; and a known type whose
// row was left out would store nothing and accept any value: only type 0 may
// store nothing, and it touches no offset either.
static_assert([] {
  for (std::size_t i = 0; i < kKnownTypes.size(); ++i) {
    const FieldRule& rule = kFieldRules[kKnownTypes[i]];
    if ((i > 0 && kKnownTypes[i - 1] >= kKnownTypes[i]) ||
        (rule.store != 0) != (rule.offset_mask != 0)) {
      return false;
    }
  }
  return true;
}());

// Applies the relocation and returns true, or returns false and changes nothing.
[[gnu::always_inline]] inline bool encode_by_rule(std::span<std::uint8_t> image,
                                                  std::uint64_t offset, std::uint32_t relocation,
                                                  std::uint64_t value, std::uint32_t image_base) {
  if (relocation >= kFieldRules.size()) [[unlikely]] {
    return false;
  }
  const FieldRule& rule = kFieldRules[relocation];
  const std::uint64_t base = image_base & rule.base_mask;
  const std::uint64_t number = value - base;
  const std::uint64_t shifted = number >> rule.shift;
  const bool based = value >= base;
  const bool aligned = ((value & rule.value_low) | (number & rule.number_low)) == 0;
  const bool fits = shifted <= rule.max;
  const bool inside = range_inside(image.size(), offset & rule.offset_mask, rule.store);
  if (!(rule.known & based & aligned & fits & inside)) [[unlikely]] {
    return false;
  }
  const std::uint64_t field = (shifted & rule.kept) | (shifted & ~rule.kept) << 4;
  std::uint8_t* at = image.data() + offset;
  switch (rule.store) {
  case 1:
    *at = static_cast<std::uint8_t>(field);
    break;
  case 2:
    store_le_at<2>(at, field);
    break;
  case 4: {
    const std::uint32_t patched =
        (load_le32_at(at) & ~rule.mask) | static_cast<std::uint32_t>(field);
    store_le_at<4>(at, patched);
    break;
  }
  case 8:
    store_le_at<8>(at, field);
    break;
  default:
    break;
  }
  return true;
}

// Applies `rows` by rule from `next` on, for as long as each has a type other
// than the next one's. Returns the index it stopped at: the end, the first of
// a run of one type, or one the rules declined. Kept out of line, so that its
// loop has the registers to itself.
template <class Row>
[[gnu::noinline]] std::size_t apply_by_rule(std::span<std::uint8_t> image,
                                            std::span<const Row> rows, std::size_t next) {
  const auto by_rule = [&](const Row& r) {
    return encode_by_rule(image, r.offset, r.type, r.value, r.image_base);
  };
  const std::size_t last = rows.size() - 1;
  for (; next < last; ++next) {
    if (rows[next + 1].type == rows[next].type || !by_rule(rows[next])) {
      return next;
    }
  }
  return next == last && by_rule(rows[last]) ? next + 1 : next;
}

}  // namespace orvex_elf::detail
