// apply_relocations: a table of batches (empty, all applied, a failure first,
// in the middle and last, overlapping fields), and random batches of every
// type checked against a loop of apply_relocation calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvex_elf/orvex_elf.hpp"
#include "tests/orvex_elf/fixtures.hpp"
#include "tests/orvex_elf/relocation_values.hpp"

namespace {

using orvex_elf::apply_relocations;
using orvex_elf::Relocation;
using orvex_elf_test::Bytes;
using orvex_elf_test::expect_bulk_matches_single_calls;
using orvex_elf_test::filled;
using orvex_elf_test::join;
using orvex_elf_test::kKnownTypes;
using orvex_elf_test::SingleCalls;
using orvex_elf_test::word;

constexpr std::uint32_t kBase = 0x4C000;

struct BulkCase {
  std::string_view name;
  Bytes image;
  std::vector<Relocation> relocations;
  Bytes image_after;
  std::size_t applied;
  std::string_view message;  // of relocations[applied]; empty when all were applied
};

const BulkCase kBulkCases[] = {
    {"empty_batch", filled(4), {}, filled(4), 0, ""},
    {"empty_batch_empty_image", {}, {}, {}, 0, ""},
    {"type_0_on_empty_image", {}, {{7, 0, 0, 0}, {UINT64_MAX, 1, 0, 0}}, {}, 2, ""},
    {"all_applied",
     filled(8),
     {{0, 0x1234, 2, 0}, {2, 0x7F, 1, 0}, {4, 0x50000, 9, kBase}},
     join({0x34, 0x12, 0x7F, 0xA5}, word(0xA5A1A000)),
     3,
     ""},
    {"first_fails_unrepresentable",
     filled(4),
     {{0, 0x10000, 2, 0}, {0, 0x1234, 2, 0}},
     filled(4),
     0,
     "unrepresentable relocation type 2 value 0x10000"},
    {"middle_fails_unknown",
     filled(4),
     {{0, 0xAB, 1, 0}, {1, 0, 12, 0}, {2, 0xCD, 1, 0}},
     {0xAB, 0xA5, 0xA5, 0xA5},
     1,
     "unknown Tessmorn relocation 12"},
    {"last_fails_outside",
     filled(6),
     {{0, 0x0102, 2, 0}, {2, 0x0304, 2, 0}, {3, 0xDEADBEEF, 4, 0}},
     {0x02, 0x01, 0x04, 0x03, 0xA5, 0xA5},
     2,
     "relocation outside section"},
    {"run_of_one_type_fails_inside",
     word(0),
     {{0, 0x1, 3, 0}, {0, 0x2, 3, 0}, {0, 0x100000, 3, 0}, {0, 0x4, 3, 0}},
     word(0x2),
     2,
     "unrepresentable relocation type 3 value 0x100000"},
    {"type_1_bounds_show_as_unrepresentable",
     filled(2),
     {{1, 0x11, 1, 0}, {2, 0x22, 1, 0}},
     {0xA5, 0x11},
     1,
     "unrepresentable relocation type 1 value 0x22"},
    {"value_test_before_bounds",
     filled(2),
     {{0, 0x50000, 6, kBase}, {5, 0x4BFFC, 6, kBase}},
     {0x00, 0x10},
     1,
     "unrepresentable relocation type 6 value 0x4bffc"},
    // Overlapping fields are patched in order: each sees the one before.
    {"overlap_in_order",
     word(0xFFFFFFFF),
     {{0, 0, 4, 0}, {1, 0xAB, 1, 0}, {0, kBase + 4 * 0x123, 9, kBase}},
     word(0x0000A123),
     3,
     ""},
    {"overlap_then_failure_keeps_earlier",
     word(0),
     {{0, 0x11223344, 4, 0}, {2, 0xFFFF, 2, 0}, {0, 0x6, 7, 0}},
     word(0xFFFF3344),
     2,
     "unrepresentable relocation type 7 value 0x6"},
    {"type_5_run_across_image_end",
     filled(12),
     {{0, 0x0807060504030201, 5, 0}, {4, UINT64_MAX, 5, 0}, {5, 1, 5, 0}},
     join({0x01, 0x02, 0x03, 0x04}, Bytes(8, 0xFF)),
     2,
     "relocation outside section"},
    {"offset_max_unknown_type_first",
     filled(4),
     {{UINT64_MAX, 0, 4294967295, 0}},
     filled(4),
     0,
     "unknown Tessmorn relocation 4294967295"},
};

TEST(ApplyRelocations, Cases) {
  for (const BulkCase& c : kBulkCases) {
    SCOPED_TRACE(c.name);
    Bytes image = c.image;
    const orvex_elf::RelocationsResult got = apply_relocations(image, c.relocations);
    EXPECT_EQ(got.applied, c.applied);
    if (c.message.empty()) {
      EXPECT_TRUE(got.result.has_value()) << orvex_elf::debug_text(got.result.error());
    } else {
      ASSERT_FALSE(got.result.has_value());
      EXPECT_EQ(orvex_elf_test::link_message(got.result.error()), c.message);
    }
    EXPECT_EQ(image, c.image_after);
  }
}

// The types a random batch draws from: every known one, unknown ones at both
// ends of their ranges, and the largest type number.
const std::uint32_t kDrawnTypes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,         10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 4294967295};

// A value the type can usually represent, now and then one it cannot.
std::uint64_t draw_value(std::uint32_t type, std::uint32_t image_base, std::mt19937_64& random) {
  if (random() % 64 == 0) {
    return random() >> (random() % 64);
  }
  return orvex_elf_test::representable(type, image_base, random());
}

// Random batches over a small image: mostly known types, in runs of one type
// and alone; offsets mostly inside, sometimes at or past the end.
std::vector<Relocation> draw_batch(std::size_t image_size, std::mt19937_64& random) {
  std::vector<Relocation> batch(random() % 40);
  std::uint32_t type = 4;
  for (Relocation& r : batch) {
    if (random() % 3 != 0) {
      type = random() % 50 == 0 ? kDrawnTypes[random() % std::size(kDrawnTypes)]
                                : kKnownTypes[random() % std::size(kKnownTypes)];
    }
    r.type = type;
    r.image_base = random() % 8 == 0 ? static_cast<std::uint32_t>(random()) : kBase;
    r.value = draw_value(type, r.image_base, random);
    const std::uint64_t pick = random() % 64;
    r.offset = pick == 0   ? UINT64_MAX - random() % 8
               : pick == 1 ? image_size - random() % 8
                           : random() % image_size;
  }
  return batch;
}

// A relocation alone in its batch, at every edge of every type's tests
// (largest number and one more, each alignment bit, image_base and one below,
// fields ending at and past the image's end), does what the single call does.
TEST(ApplyRelocations, LoneRelocationsAtEveryEdgeMatchSingleCalls) {
  constexpr std::size_t kImageSize = 8;
  const std::uint64_t offsets[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, UINT64_MAX};
  const std::uint32_t bases[] = {kBase, 0, 3, UINT32_MAX};
  const Bytes start = orvex_elf_test::patterned(kImageSize);
  std::size_t applied = 0;
  std::size_t refused = 0;
  for (const std::uint32_t base : bases) {
    std::vector<std::uint64_t> values = {UINT64_MAX, UINT64_MAX - 3};
    for (std::uint64_t v = 0; v <= 33; ++v) {
      values.push_back(v);
    }
    for (const unsigned bits : {8u, 16u, 18u, 19u, 20u, 21u, 32u}) {
      const std::uint64_t top = std::uint64_t{1} << bits;
      for (const unsigned shift : {0u, 2u, 3u, 4u, 5u}) {
        for (const std::uint64_t n : {top - 1, top}) {
          values.push_back(n << shift);
          values.push_back((n << shift) + 1);
          values.push_back(base + (n << shift));
          values.push_back(base + (n << shift) + 1);
        }
      }
    }
    for (const std::uint64_t below : {1u, 2u, 4u}) {
      values.push_back(std::uint64_t{base} - below);
    }
    for (const std::uint32_t type : kDrawnTypes) {
      for (const std::uint64_t value : values) {
        for (const std::uint64_t offset : offsets) {
          const Relocation batch[] = {{offset, value, type, base}};
          SCOPED_TRACE("type " + std::to_string(type) + " value " + std::to_string(value) +
                       " offset " + std::to_string(offset) + " base " + std::to_string(base));
          const SingleCalls want = expect_bulk_matches_single_calls(start, batch);
          if (HasFailure()) {
            return;
          }
          (want.applied == 1 ? applied : refused) += 1;
        }
      }
    }
  }
  // Both sides of the edges were reached, not only one.
  EXPECT_GT(applied, 1000u);
  EXPECT_GT(refused, 1000u);
}

TEST(ApplyRelocations, RandomBatchesMatchSingleCalls) {
  std::mt19937_64 random(20261218);
  std::set<std::uint32_t> types_seen;
  std::set<std::string> messages_seen;
  std::set<std::size_t> failure_positions;  // 0 first, 1 middle, 2 last
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t image_size = 1 + random() % 24;
    Bytes start(image_size);
    for (std::uint8_t& byte : start) {
      byte = static_cast<std::uint8_t>(random());
    }
    const std::vector<Relocation> batch = draw_batch(image_size, random);
    const SingleCalls want = expect_bulk_matches_single_calls(start, batch);
    if (HasFailure()) {
      return;
    }
    if (!want.message.empty()) {
      messages_seen.insert(want.message.substr(0, 12));
      failure_positions.insert(want.applied == 0 ? 0 : want.applied + 1 == batch.size() ? 2 : 1);
    }
    for (std::size_t i = 0; i <= want.applied && i < batch.size(); ++i) {
      types_seen.insert(batch[i].type);
    }
  }
  // The draw must have reached every type and every kind of failure, at
  // every position, or the comparison above proved less than it claims.
  EXPECT_EQ(types_seen, std::set<std::uint32_t>(std::begin(kDrawnTypes), std::end(kDrawnTypes)));
  EXPECT_EQ(messages_seen, (std::set<std::string>{"relocation o", "unknown Tess", "unrepresenta"}));
  EXPECT_EQ(failure_positions, (std::set<std::size_t>{0, 1, 2}));
}

}  // namespace
