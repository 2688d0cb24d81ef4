// Bounds-checked image access, alignment arithmetic and the error type's
// kinds and debug texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include "orvex_elf/orvex_elf.hpp"
#include "tests/orvex_elf/fixtures.hpp"

namespace {

using orvex_elf::ElfError;
using orvex_elf_test::Bytes;
using orvex_elf_test::expect_value_or_message;
using orvex_elf_test::filled;
using orvex_elf_test::link_message;

// Runs image reads and writes, two alignment functions and the error type through tables of edge
// values. Most rows hold their inputs and a variant with either the value wanted or the exact
// error message, so the alternative held decides whether the call must succeed. Messages are
// compared as whole texts, so rewording one breaks its rows. The closing tests cover the error's
// kinds, its debug text and moving it out of a result.
constexpr std::uint64_t kMax = UINT64_MAX;

struct ReadCase {
  std::string_view name;
  Bytes image;
  std::uint64_t offset;
  // The variant picks its alternative from the argument's type, which is why rows spell out
  // std::uint32_t for a number while a plain literal becomes the message.
  std::variant<std::uint32_t, std::string_view> want;
};

// Each byte is one more than its index, so a read from the wrong offset gives a wrong number. It
// must stay above the table, which copies it during initialization.
const Bytes kSix = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// Bytes are read least significant first: 78 56 34 12 gives 0x12345678. With six bytes the last
// valid offset is 6 - 4 = 2. At kMax - 3, adding the four bytes wraps to 0, so a bounds test on
// the plain sum would let it through.
const ReadCase kReadCases[] = {
    {"exact_four_bytes", {0x78, 0x56, 0x34, 0x12}, 0, std::uint32_t{0x12345678}},
    {"exact_four_offset_1", {0x78, 0x56, 0x34, 0x12}, 1, "relocation outside section"},
    {"empty_offset_0", {}, 0, "relocation outside section"},
    {"empty_offset_max", {}, kMax, "relocation outside section"},
    {"last_four_bytes", kSix, 2, std::uint32_t{0x06050403}},
    {"length_minus_3", kSix, 3, "relocation outside section"},
    {"offset_past_length", kSix, 7, "relocation outside section"},
    {"offset_max", kSix, kMax, "relocation outside section"},
    {"offset_max_minus_3", kSix, kMax - 3, "relocation outside section"},
    {"offset_max_minus_4", kSix, kMax - 4, "relocation outside section"},
    {"high_bit_byte", {0x00, 0x00, 0x00, 0x80}, 0, std::uint32_t{0x80000000}},
};

TEST(ReadU32, Cases) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    expect_value_or_message(orvex_elf::read_u32(c.image, c.offset), c.want);
  }
}

struct WriteCase {
  std::string_view name;
  Bytes image;
  std::uint64_t offset;
  Bytes bytes;
  std::variant<Bytes, std::string_view> want;  // the image after, or the message
};

// The offset is checked even when there is nothing to write: zero bytes at offset 4 of a four-byte
// image succeed, at offset 5 they fail. In the last row kMax - 1 plus 4 wraps to 2, which would
// look like an end inside the image.
const WriteCase kWriteCases[] = {
    {"ends_at_image_end", filled(4), 2, {0x01, 0x02}, Bytes{0xA5, 0xA5, 0x01, 0x02}},
    {"one_byte_past_end", filled(4), 3, {0x01, 0x02}, "relocation outside section"},
    {"whole_image", filled(4), 0, {1, 2, 3, 4}, Bytes{1, 2, 3, 4}},
    {"longer_than_image", filled(4), 0, {1, 2, 3, 4, 5}, "relocation outside section"},
    {"middle_keeps_neighbours",
     filled(5),
     1,
     {0x11, 0x22, 0x33},
     Bytes{0xA5, 0x11, 0x22, 0x33, 0xA5}},
    {"zero_bytes_at_length", filled(4), 4, {}, filled(4)},
    {"zero_bytes_past_length", filled(4), 5, {}, "relocation outside section"},
    {"zero_bytes_empty_image", {}, 0, {}, Bytes{}},
    {"zero_bytes_empty_image_offset_1", {}, 1, {}, "relocation outside section"},
    {"offset_max", filled(4), kMax, {0x01}, "relocation outside section"},
    {"offset_max_zero_bytes", filled(4), kMax, {}, "relocation outside section"},
    {"end_wraps_to_small", filled(8), kMax - 1, {1, 2, 3, 4}, "relocation outside section"},
};

TEST(Write, Cases) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    // The write works on a copy, so the case's own image stays as the reference for the failure
    // branch.
    Bytes image = c.image;
    const orvex_elf::Result<void> got = orvex_elf::write(image, c.offset, c.bytes);
    if (const Bytes* want = std::get_if<Bytes>(&c.want)) {
      ASSERT_TRUE(got.has_value()) << orvex_elf::debug_text(got.error());
      EXPECT_EQ(image, *want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(link_message(got.error()), std::get<std::string_view>(c.want));
      // A refused write must leave every byte alone, so the bounds have to be settled before the
      // first byte is stored.
      EXPECT_EQ(image, c.image) << "a failed write changed the image";
    }
  }
}

// `bytes` may be a view of the same image, as when a caller moves a field
// within it; the image then holds the bytes as they were before the copy.
TEST(Write, BytesViewingTheSameImage) {
  struct Case {
    std::string_view name;
    std::size_t from;  // where the view starts
    std::size_t length;
    std::uint64_t offset;
  };
  // Source and target overlap in each row. Moving forward by one, a simple front-to-back loop
  // would read bytes it had just overwritten and spread the first byte over the rest. Forward by
  // eight ends at 8 + 40 = 48, exactly the image's end.
  const Case cases[] = {
      {"forward_by_one", 0, 40, 1},
      {"forward_by_eight", 0, 40, 8},
      {"backward_by_three", 3, 40, 0},
      {"onto_itself", 5, 40, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image(48);
    for (std::size_t i = 0; i < image.size(); ++i) {
      // The values 1 to 48 are all different, so any misplaced byte shows.
      image[i] = static_cast<std::uint8_t>(i + 1);
    }
    // The expected bytes are copied from the untouched image into a separate buffer, so this copy
    // has no overlap of its own. It must happen before the write.
    Bytes want = image;
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(c.from), c.length,
                want.begin() + static_cast<std::ptrdiff_t>(c.offset));
    const std::span<const std::uint8_t> view(image.data() + c.from, c.length);
    const orvex_elf::Result<void> got = orvex_elf::write(image, c.offset, view);
    ASSERT_TRUE(got.has_value()) << orvex_elf::debug_text(got.error());
    EXPECT_EQ(image, want);
  }
}

struct AlignCase {
  std::string_view name;
  std::uint64_t value;
  std::uint64_t alignment;
  std::variant<std::uint64_t, std::string_view> want;
};

// Values round up to the next multiple: 5 to 4 gives 8, and 8 stays 8. The alignment is judged
// before overflow, so kMax with alignment 0 reports the bad alignment. 2^64 - 4 is already a
// multiple of 4 and stays, while 2^64 - 3 would round to 2^64 and overflows.
const AlignCase kAlignCases[] = {
    {"5_to_4", 5, 4, std::uint64_t{8}},
    {"8_to_4", 8, 4, std::uint64_t{8}},
    {"0_to_1", 0, 1, std::uint64_t{0}},
    {"7_to_1", 7, 1, std::uint64_t{7}},
    {"0_to_top_bit", 0, std::uint64_t{1} << 63, std::uint64_t{0}},
    {"1_to_top_bit", 1, std::uint64_t{1} << 63, std::uint64_t{1} << 63},
    {"7_to_0", 7, 0, "non-power-of-two section alignment"},
    {"7_to_6", 7, 6, "non-power-of-two section alignment"},
    {"max_to_0_is_not_overflow", kMax, 0, "non-power-of-two section alignment"},
    {"max_to_all_ones", kMax, kMax, "non-power-of-two section alignment"},
    {"max_to_1", kMax, 1, kMax},
    {"max_to_2", kMax, 2, "alignment overflow"},
    {"2p64_minus_4_to_4", kMax - 3, 4, kMax - 3},
    {"2p64_minus_3_to_4", kMax - 2, 4, "alignment overflow"},
    {"past_top_bit_to_top_bit", (std::uint64_t{1} << 63) + 1, std::uint64_t{1} << 63,
     "alignment overflow"},
};

TEST(Align, Cases) {
  for (const AlignCase& c : kAlignCases) {
    SCOPED_TRACE(c.name);
    expect_value_or_message(orvex_elf::align(c.value, c.alignment), c.want);
  }
}

struct AlignAddressCase {
  std::string_view name;
  std::uint32_t address;
  std::uint64_t alignment;
  std::variant<std::uint32_t, std::string_view> want;
};

// The address has 32 bits but the alignment 64, and the limit applies to the result. 0xFFFFFFF1 to
// 16 would be 2^32, one more than an address can hold. Zero stays zero even for an alignment of
// 2^32, so a large alignment alone is no error.
const AlignAddressCase kAlignAddressCases[] = {
    {"section_start", 0x4C0DC, 16, std::uint32_t{0x4C0E0}},
    {"already_aligned", 0x4C0E0, 16, std::uint32_t{0x4C0E0}},
    {"highest_aligned", 0xFFFFFFF0, 16, std::uint32_t{0xFFFFFFF0}},
    {"past_highest_aligned", 0xFFFFFFF1, 16, "aligned address overflow"},
    {"zero_to_2p32", 0, std::uint64_t{1} << 32, std::uint32_t{0}},
    {"one_to_2p32", 1, std::uint64_t{1} << 32, "aligned address overflow"},
    {"max_to_top_bit", 0xFFFFFFFF, std::uint64_t{1} << 63, "aligned address overflow"},
    {"max_to_1", 0xFFFFFFFF, 1, std::uint32_t{0xFFFFFFFF}},
    {"zero_alignment", 0x10, 0, "non-power-of-two section alignment"},
    {"alignment_12", 0x10, 12, "non-power-of-two section alignment"},
};

TEST(AlignAddress, Cases) {
  for (const AlignAddressCase& c : kAlignAddressCases) {
    SCOPED_TRACE(c.name);
    expect_value_or_message(orvex_elf::align_address(c.address, c.alignment), c.want);
  }
}

TEST(ElfError, KindsInDeclaredOrderWithDebugText) {
  struct KindCase {
    ElfError error;
    ElfError::Kind kind;
    // Pins the numeric value of each kind, so reordering the enumeration fails here even though
    // the names still match.
    int index;
    std::string_view debug;
  };
  // Object and Json wrap an inner error type, hence the second pair of braces and the nested name
  // in their debug text. Io shows the error code's category, number and system message.
  const KindCase cases[] = {
      {ElfError(ElfError::Io{std::make_error_code(std::errc::no_such_file_or_directory)}),
       ElfError::Kind::Io, 0, "Io(generic:2 \"No such file or directory\")"},
      {ElfError(ElfError::Object{{"unexpected end of section header table"}}),
       ElfError::Kind::Object, 1,
       "Object(ObjectError(\"unexpected end of section header table\"))"},
      {ElfError(ElfError::Json{{"expected a value"}}), ElfError::Kind::Json, 2,
       "Json(JsonError(\"expected a value\"))"},
      {ElfError(ElfError::Tool{"assembler exited with status 1"}), ElfError::Kind::Tool, 3,
       "Tool(\"assembler exited with status 1\")"},
      {ElfError(ElfError::Link{"relocation outside section"}), ElfError::Kind::Link, 4,
       "Link(\"relocation outside section\")"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.index);
    EXPECT_EQ(orvex_elf::debug_text(c.error), c.debug);
  }
}

TEST(ElfError, FailedReadShowsLinkDebugText) {
  // Three bytes are one short of a 32-bit read, so even offset 0 fails.
  const Bytes image = filled(3);
  const orvex_elf::Result<std::uint32_t> got = orvex_elf::read_u32(image, 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(orvex_elf::debug_text(got.error()), "Link(\"relocation outside section\")");
}

TEST(ElfError, MovedOutOfResultKeepsKindAndMessage) {
  orvex_elf::Result<std::uint64_t> got = orvex_elf::align(7, 6);
  ASSERT_FALSE(got.has_value());
  // The error is moved into an object of its own, and kind and message must both arrive there.
  const ElfError error = std::move(got).error();
  EXPECT_EQ(error.kind(), ElfError::Kind::Link);
  EXPECT_EQ(error.message(), "non-power-of-two section alignment");
}

}  // namespace
