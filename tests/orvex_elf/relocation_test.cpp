// apply_relocation over every type: the bytes a success leaves, the exact
// message of each failure, and an untouched image after every failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <variant>

#include "orvex_elf/orvex_elf.hpp"
#include "tests/orvex_elf/fixtures.hpp"

namespace {

using orvex_elf::apply_relocation;
using orvex_elf_test::Bytes;
using orvex_elf_test::filled;
using orvex_elf_test::join;
using orvex_elf_test::word;

// Offsets close to this value make offset plus field width wrap in 64 bits: kMax - 3 plus 4 is 0,
// which would pass a bounds test written as a plain sum. The rows built on it expect a refusal, so
// the bounds test must hold without that wrap.
constexpr std::uint64_t kMax = UINT64_MAX;
// A multiple of 4, so subtracting it from an aligned value leaves whole 4-byte units: 0x50000 -
// 0x4C000 is 0x4000, or 0x1000 units.
constexpr std::uint32_t kBase = 0x4C000;

// One call and its outcome. Rows are filled by position, and the order here differs from
// apply_relocation's, which takes the offset before the type.
struct PatchCase {
  std::string_view name;
  std::uint32_t type;
  Bytes image;
  std::uint64_t offset;
  std::uint64_t value;
  std::uint32_t image_base;
  // The alternative held also says whether the call must succeed: Bytes means success, a text
  // means a Link error with exactly that message.
  std::variant<Bytes, std::string_view> want;  // the whole image after, or the message
};

// Must stay above the table. Both are set up at run time in order of definition, and the unaligned
// type 3 row copies these bytes while the table is being built.
const Bytes kPad = {0xA5, 0xA5};

// Refusals print different numbers. For type 6 with a value of 0x50000, a base of 0x4C002 shows
// the difference 0x3ffe, a quotient that is too big shows the quotient, and a value below the base
// shows the value itself. Type 9 tests the value instead of the difference, so that same base is
// accepted and 0x3FFE / 4 is cut to 0xFFF. Its split field works like this: 0x1000 units have
// twelve zero low bits and a 1 above them, which lands in bit 16 and turns 0xFFF0F000 into
// 0xFFF1F000.
const PatchCase kPatchCases[] = {
    // Type 0 touches nothing and tests nothing.
    {"t0_empty_image", 0, {}, 0, 0x1234, 0, Bytes{}},
    {"t0_empty_image_far_offset", 0, {}, kMax, kMax, 0xFFFFFFFF, Bytes{}},
    {"t0_leaves_bytes", 0, filled(4), 2, 0xFF, 0, filled(4)},

    // Type 1: one byte, with its own bounds test reported as unrepresentable.
    {"t1_last_byte", 1, filled(3), 2, 0xFF, 0, Bytes{0xA5, 0xA5, 0xFF}},
    {"t1_first_byte", 1, filled(3), 0, 0x00, 0, Bytes{0x00, 0xA5, 0xA5}},
    {"t1_offset_at_length", 1, filled(3), 3, 0xFF, 0,
     "unrepresentable relocation type 1 value 0xff"},
    {"t1_empty_image_zero", 1, {}, 0, 0, 0, "unrepresentable relocation type 1 value 0x0"},
    {"t1_offset_max", 1, filled(3), kMax, 0x7, 0, "unrepresentable relocation type 1 value 0x7"},
    {"t1_value_too_big", 1, filled(3), 0, 0x100, 0,
     "unrepresentable relocation type 1 value 0x100"},

    // Type 2: a whole 16-bit field.
    {"t2_max", 2, filled(4), 1, 0xFFFF, 0, Bytes{0xA5, 0xFF, 0xFF, 0xA5}},
    {"t2_little_endian", 2, filled(2), 0, 0x1234, 0, Bytes{0x34, 0x12}},
    {"t2_too_big", 2, filled(4), 0, 0x10000, 0, "unrepresentable relocation type 2 value 0x10000"},
    {"t2_huge_value_shown_whole", 2, filled(4), 0, kMax, 0,
     "unrepresentable relocation type 2 value 0xffffffffffffffff"},
    {"t2_last_byte_outside", 2, filled(4), 3, 0x1, 0, "relocation outside section"},
    {"t2_offset_max", 2, filled(4), kMax, 0x1, 0, "relocation outside section"},
    {"t2_offset_max_minus_1", 2, filled(4), kMax - 1, 0x1, 0, "relocation outside section"},
    {"t2_value_test_before_bounds",
     2,
     {},
     5,
     0x10000,
     0,
     "unrepresentable relocation type 2 value 0x10000"},

    // Type 3: bits 0 to 19 of the word.
    {"t3_fills_low_20_bits", 3, word(0xFFF00000), 0, 0xABCDE, kBase, word(0xFFFABCDE)},
    {"t3_clears_low_20_bits", 3, word(0xFFFFFFFF), 0, 0, 0, word(0xFFF00000)},
    {"t3_unaligned_offset", 3, join(kPad, word(0x12345678), kPad), 1, 0xFFFFF, 0,
     Bytes{0xA5, 0xFF, 0xFF, 0x5F, 0x34, 0x12, 0xA5, 0xA5}},
    {"t3_too_big", 3, word(0), 0, 0x100000, 0, "unrepresentable relocation type 3 value 0x100000"},
    {"t3_short_image", 3, filled(3), 0, 0x1, 0, "relocation outside section"},
    {"t3_offset_max_minus_3", 3, filled(8), kMax - 3, 0x1, 0, "relocation outside section"},

    // Type 4: a whole 32-bit field; the value test precedes the bounds test.
    {"t4_word", 4, filled(6), 1, 0xDEADBEEF, 0, Bytes{0xA5, 0xEF, 0xBE, 0xAD, 0xDE, 0xA5}},
    {"t4_length_minus_3", 4, filled(6), 3, 0xDEADBEEF, 0, "relocation outside section"},
    {"t4_too_big_at_length_minus_3", 4, filled(6), 3, 0x100000000, 0,
     "unrepresentable relocation type 4 value 0x100000000"},

    // Type 5: a whole 64-bit field, no test.
    {"t5_all_ones", 5, filled(8), 0, kMax, 0, Bytes(8, 0xFF)},
    {"t5_little_endian", 5, filled(10), 1, 0x0102030405060708, 0,
     Bytes{0xA5, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xA5}},
    {"t5_short_image", 5, filled(7), 0, 0x1, 0, "relocation outside section"},
    {"t5_offset_max_minus_7", 5, filled(8), kMax - 7, 0x1, 0, "relocation outside section"},

    // Type 6: 16-bit distance from image_base in 4-byte units.
    {"t6_distance", 6, filled(2), 0, 0x50000, kBase, Bytes{0x00, 0x10}},
    {"t6_at_base", 6, filled(2), 0, kBase, kBase, Bytes{0x00, 0x00}},
    {"t6_max_quotient", 6, filled(2), 0, kBase + 0x3FFFC, kBase, Bytes{0xFF, 0xFF}},
    {"t6_below_base", 6, filled(2), 0, 0x4BFFC, kBase,
     "unrepresentable relocation type 6 value 0x4bffc"},
    {"t6_difference_not_multiple_of_4", 6, filled(2), 0, 0x50000, 0x4C002,
     "unrepresentable relocation type 6 value 0x3ffe"},
    {"t6_quotient_too_big", 6, filled(2), 0, kBase + 0x40000, kBase,
     "unrepresentable relocation type 6 value 0x10000"},
    {"t6_huge_value_shows_quotient", 6, filled(2), 0, 0xFFFFFFFFFFFFFFFC, 0,
     "unrepresentable relocation type 6 value 0x3fffffffffffffff"},
    {"t6_outside", 6, filled(1), 0, 0x50000, kBase, "relocation outside section"},

    // Types 7 and 8: value / 4 in the low 18 or 19 bits of the word.
    {"t7_max", 7, word(0), 0, 0xFFFFC, 0, word(0x0003FFFF)},
    {"t7_clears_field", 7, word(0xFFFFFFFF), 0, 0, 0, word(0xFFFC0000)},
    {"t7_quotient_too_big", 7, word(0), 0, 0x100000, 0,
     "unrepresentable relocation type 7 value 0x40000"},
    {"t7_not_multiple_of_4", 7, word(0), 0, 0x6, 0, "unrepresentable relocation type 7 value 0x6"},
    {"t7_outside", 7, word(0), 1, 0x4, 0, "relocation outside section"},
    {"t8_fields", 8, word(0xFFF80000), 0, 0x50120, kBase, word(0xFFF94048)},
    {"t8_max", 8, word(0), 0, 0x1FFFFC, 0, word(0x0007FFFF)},
    {"t8_clears_field", 8, word(0xFFFFFFFF), 0, 0, 0, word(0xFFF80000)},
    {"t8_quotient_too_big", 8, word(0), 0, 0x200000, 0,
     "unrepresentable relocation type 8 value 0x80000"},
    {"t8_not_multiple_of_4", 8, word(0), 0, 0x50122, 0,
     "unrepresentable relocation type 8 value 0x50122"},
    {"t8_outside", 8, word(0), 1, 0x4, 0, "relocation outside section"},

    // Type 9: the distance in 4-byte units, split over bits 0-11 and 16-19.
    {"t9_split", 9, word(0xFFF0F000), 0, 0x50000, kBase, word(0xFFF1F000)},
    {"t9_max_quotient", 9, word(0), 0, 0x3FFFC, 0, word(0x000F0FFF)},
    {"t9_clears_field", 9, word(0xFFFFFFFF), 0, kBase, kBase, word(0xFFF0F000)},
    {"t9_unaligned_base_drops_remainder", 9, word(0), 0, 0x50000, 0x4C002, word(0x00000FFF)},
    {"t9_value_not_multiple_of_4", 9, word(0), 0, 0x50002, kBase,
     "unrepresentable relocation type 9 value 0x50002"},
    {"t9_value_not_multiple_of_4_any_base", 9, word(0), 0, 0x50002, 0x50002,
     "unrepresentable relocation type 9 value 0x50002"},
    {"t9_below_base", 9, word(0), 0, 0x4BFFC, kBase,
     "unrepresentable relocation type 9 value 0x4bffc"},
    {"t9_quotient_too_big", 9, word(0), 0, 0x40000, 0,
     "unrepresentable relocation type 9 value 0x10000"},
    {"t9_outside", 9, filled(3), 0, 0x50000, kBase, "relocation outside section"},
    {"t9_value_test_before_bounds", 9, filled(3), 0, 0x50001, kBase,
     "unrepresentable relocation type 9 value 0x50001"},

    // Unknown types: nothing else is examined.
    {"t10_unknown", 10, filled(4), 0, 0, 0, "unknown Tessmorn relocation 10"},
    {"t11_unknown", 11, filled(4), 0, 0, 0, "unknown Tessmorn relocation 11"},
    {"t12_unknown", 12, filled(4), 0, 0, 0, "unknown Tessmorn relocation 12"},
    {"t13_unknown_empty_image", 13, {}, kMax, kMax, 0, "unknown Tessmorn relocation 13"},
    {"t18_unknown", 18, filled(4), 0, 0, 0, "unknown Tessmorn relocation 18"},
    {"t_max_unknown", 4294967295, filled(4), 0, 0, 0, "unknown Tessmorn relocation 4294967295"},

    // Types 14 to 16: value / 8, 16 or 32 in a 16-bit field.
    {"t14_max", 14, filled(2), 0, 0x7FFF8, 0, Bytes{0xFF, 0xFF}},
    {"t14_quotient_too_big", 14, filled(2), 0, 0x80000, 0,
     "unrepresentable relocation type 14 value 0x10000"},
    {"t14_not_multiple_of_8", 14, filled(2), 0, 0x7FFFC, 0,
     "unrepresentable relocation type 14 value 0x7fffc"},
    {"t15_quotient", 15, filled(3), 1, 0x1230, 0, Bytes{0xA5, 0x23, 0x01}},
    {"t15_max", 15, filled(2), 0, 0xFFFF0, 0, Bytes{0xFF, 0xFF}},
    {"t15_quotient_too_big", 15, filled(2), 0, 0x100000, 0,
     "unrepresentable relocation type 15 value 0x10000"},
    {"t15_not_multiple_of_16", 15, filled(2), 0, 0x18, 0,
     "unrepresentable relocation type 15 value 0x18"},
    {"t16_quotient", 16, filled(2), 0, 0x2460, 0, Bytes{0x23, 0x01}},
    {"t16_max", 16, filled(2), 0, 0x1FFFE0, 0, Bytes{0xFF, 0xFF}},
    {"t16_quotient_too_big", 16, filled(2), 0, 0x200000, 0,
     "unrepresentable relocation type 16 value 0x10000"},
    {"t16_not_multiple_of_32", 16, filled(2), 0, 0x30, 0,
     "unrepresentable relocation type 16 value 0x30"},
    {"t16_outside", 16, filled(2), 1, 0x20, 0, "relocation outside section"},

    // Type 17: bits 0 to 20 of the word.
    {"t17_max", 17, word(0xFFE00000), 0, 0x1FFFFF, 0, word(0xFFFFFFFF)},
    {"t17_clears_field", 17, word(0xFFFFFFFF), 0, 0, 0, word(0xFFE00000)},
    {"t17_too_big", 17, word(0), 0, 0x200000, 0,
     "unrepresentable relocation type 17 value 0x200000"},
    {"t17_outside", 17, word(0), 4, 0x1, 0, "relocation outside section"},
};

// The ASSERT checks leave the whole test, not just the current row, so rows after such a failure
// are not run. The EXPECT checks let the loop go on.
TEST(ApplyRelocation, Cases) {
  for (const PatchCase& c : kPatchCases) {
    // Puts the row's name in a failure report; without it the shared assertions below would not
    // tell which row broke.
    SCOPED_TRACE(c.name);
    // The call patches its image in place, so it works on a copy and the row keeps the original
    // for the comparison after a failure.
    Bytes image = c.image;
    const orvex_elf::Result<void> result =
        apply_relocation(image, c.offset, c.type, c.value, c.image_base);
    // Yields null when the row holds a message, which sends the row to the failure branch.
    if (const Bytes* want = std::get_if<Bytes>(&c.want)) {
      // The error is read only when this assertion fails, so a successful result is never asked
      // for one.
      ASSERT_TRUE(result.has_value()) << orvex_elf::debug_text(result.error());
      // Compares the whole image, so a store that lands beside the field or is too wide shows up
      // in the 0xA5 bytes around it.
      EXPECT_EQ(image, *want);
    } else {
      // Has to come before the next check, which reads the error and needs a failed result.
      ASSERT_FALSE(result.has_value());
      // An error of another kind comes back as a text starting with "<not a Link error", which
      // matches no row, so the kind is tested together with the wording.
      EXPECT_EQ(orvex_elf_test::link_message(result.error()), std::get<std::string_view>(c.want));
      // Holds the rule that a refused relocation writes nothing, not even part of a field whose
      // first bytes lie inside the image, as in t2_last_byte_outside.
      EXPECT_EQ(image, c.image) << "a failed call changed the image";
    }
  }
}

// Patching the same field twice leaves the second value; nothing accumulates.
TEST(ApplyRelocation, RepeatedPatchReplacesField) {
  // Both parts of the type 9 field, bits 0 to 11 and 16 to 19, start at zero while the bits around
  // them are set, so losing a neighbouring bit would show as well.
  Bytes image = word(0xFFF0F000);
  // Sets bit 16, giving 0xFFF1F000 as in the t9_split row. That bit is what the second patch has
  // to remove.
  ASSERT_TRUE(apply_relocation(image, 0, 9, 0x50000, kBase).has_value());
  // A distance of 4 is one unit, so this value needs only bit 0 and has zero in the upper part of
  // the field.
  ASSERT_TRUE(apply_relocation(image, 0, 9, kBase + 4, kBase).has_value());
  // If the new field were merely ORed in, the word would be 0xFFF1F001, with bit 16 left over from
  // the first patch.
  EXPECT_EQ(image, word(0xFFF0F001));
}

}  // namespace
