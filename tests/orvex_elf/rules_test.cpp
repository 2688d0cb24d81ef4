// The relocation rules are written twice in the library: encode, one type's
// tests and patch, and kFieldRules, the same rules as data for neighbours of
// other types. Here both meet every edge of every field, known types and
// unknown ones: the rule applies exactly what encode applies, with the same
// bytes, and the bulk call, which takes runs of one type through encode and
// mixed neighbours through the rules, ends where single calls end.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvex_elf/orvex_elf.hpp"
#include "tests/orvex_elf/fixtures.hpp"

namespace {

namespace detail = orvex_elf::detail;
using orvex_elf::Relocation;
using orvex_elf_test::Bytes;
using orvex_elf_test::expect_bulk_matches_single_calls;

// Each known type's field, written here apart from both writings in the
// library, so that the edges below are those of the type and not of either.
struct Field {
  std::uint32_t type;
  std::uint64_t width;  // bytes the field covers from its offset; 0: it has none
  std::uint64_t max;    // the largest number it holds
  unsigned shift;       // the number is value >> shift; the bits shifted out must be clear
  bool based;           // the number is counted from image_base, which value may not be below
};

const Field kFields[] = {
    {0, 0, UINT64_MAX, 0, false}, {1, 1, 0xFF, 0, false},       {2, 2, 0xFFFF, 0, false},
    {3, 4, 0xFFFFF, 0, false},    {4, 4, 0xFFFFFFFF, 0, false}, {5, 8, UINT64_MAX, 0, false},
    {6, 2, 0xFFFF, 2, true},      {7, 4, 0x3FFFF, 2, false},    {8, 4, 0x7FFFF, 2, false},
    {9, 4, 0xFFFF, 2, true},      {14, 2, 0xFFFF, 3, false},    {15, 2, 0xFFFF, 4, false},
    {16, 2, 0xFFFF, 5, false},    {17, 4, 0x1FFFFF, 0, false},
};

// Types 10 to 13 have rows in kFieldRules that are not known; 18 on have none.
const std::uint32_t kUnknownTypes[] = {10, 11, 12, 13, 18, 19, 255, 4294967295};

// Aligned bases, where a field's edges are plainly its own, and misaligned
// ones, where types 6 and 9 part (6 tests the difference, 9 the value).
const std::uint32_t kBases[] = {0x4C000, 0, 0xFFFFFFE0, 0x4C002, 0xFFFFFFFF};

constexpr std::uint64_t kImageSize = 16;

struct Edge {
  std::string name;
  std::uint64_t value;
  bool representable;  // whether the field's tests pass, where the base is aligned
};

std::vector<Edge> value_edges(const Field& f, std::uint32_t base) {
  const std::uint64_t origin = f.based ? base : 0;
  const std::uint64_t top = f.max << f.shift;
  const bool no_test = f.max == UINT64_MAX;
  std::vector<Edge> edges = {
      {"number_zero", origin, true},
      {"number_max", origin + top, true},
      {"all_ones", UINT64_MAX, no_test},
  };
  if (!no_test) {
    edges.push_back({"one_past_max", origin + ((f.max + 1) << f.shift), false});
  }
  for (unsigned bit = 0; bit < f.shift; ++bit) {
    const std::uint64_t stray = std::uint64_t{1} << bit;
    edges.push_back({"misaligned_bit_" + std::to_string(bit), origin + stray, false});
    edges.push_back({"max_misaligned_bit_" + std::to_string(bit), origin + top + stray, false});
  }
  if (f.based) {
    edges.push_back({"below_base_by_1", origin - 1, false});
    edges.push_back({"below_base_by_4", origin - 4, false});
    edges.push_back({"value_zero", 0, origin == 0});
  }
  return edges;
}

struct Offset {
  std::string name;
  std::uint64_t offset;
};

// Around both ends of the image, and where offset + width wraps.
std::vector<Offset> offset_edges(std::uint64_t width) {
  return {
      {"start", 0},
      {"one_in", 1},
      {"end_minus_4", kImageSize - 4},
      {"end_minus_3", kImageSize - 3},
      {"last_that_fits", kImageSize - width},
      {"across_end", kImageSize - width + 1},
      {"at_end", kImageSize},
      {"past_end", kImageSize + 1},
      {"wraps", UINT64_MAX - 3},
      {"max", UINT64_MAX},
  };
}

std::string hex(std::uint64_t number) {
  char text[24];
  const auto end = std::to_chars(std::begin(text), std::end(text), number, 16);
  return "0x" + std::string(text, end.ptr);
}

struct Case {
  Relocation relocation;
  bool known;
  // Whether encode must apply it: the field's tests pass and the field lies
  // inside the image. Unset where the base is misaligned for a based type.
  std::optional<bool> applies;
  std::string name;
};

// Every type at every edge: a known type at its own field's edges, an
// unknown one at the edges of every field.
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  const auto add = [&](std::uint32_t type, bool known, const Field& f) {
    for (const std::uint32_t base : kBases) {
      const bool base_aligned = !f.based || (base & ((1u << f.shift) - 1)) == 0;
      for (const Edge& value : value_edges(f, base)) {
        for (const Offset& at : offset_edges(f.width)) {
          const bool inside = f.width == 0 || at.offset <= kImageSize - f.width;
          Case c{{at.offset, value.value, type, base}, known, std::nullopt, {}};
          if (!known) {
            c.applies = false;
          } else if (base_aligned) {
            c.applies = value.representable && inside;
          }
          c.name = "type " + std::to_string(type) + " value " + hex(value.value) + " (" +
                   value.name + " of type " + std::to_string(f.type) + ") offset " +
                   hex(at.offset) + " (" + at.name + ") image_base " + hex(base);
          cases.push_back(std::move(c));
        }
      }
    }
  };
  for (const Field& f : kFields) {
    add(f.type, true, f);
  }
  for (const std::uint32_t type : kUnknownTypes) {
    for (const Field& f : kFields) {
      add(type, false, f);
    }
  }
  return cases;
}

// The table of fields above is the library's list of known types, no more
// and no fewer, and none of the unknown types is on it.
TEST(RelocationRules, FieldsCoverExactlyTheKnownTypes) {
  std::vector<std::uint32_t> fields;
  for (const Field& f : kFields) {
    fields.push_back(f.type);
  }
  EXPECT_EQ(fields,
            std::vector<std::uint32_t>(detail::kKnownTypes.begin(), detail::kKnownTypes.end()));
  for (const std::uint32_t type : kUnknownTypes) {
    EXPECT_EQ(std::count(detail::kKnownTypes.begin(), detail::kKnownTypes.end(), type), 0) << type;
  }
}

// The rule applies exactly when encode applies, and leaves the same bytes;
// when either declines, the image is untouched.
TEST(RelocationRules, RuleAppliesExactlyWhatEncodeApplies) {
  const Bytes start = orvex_elf_test::patterned(kImageSize);
  std::set<std::pair<std::uint32_t, bool>> seen;  // type, applied
  for (const Case& c : all_cases()) {
    SCOPED_TRACE(c.name);
    const Relocation& r = c.relocation;
    Bytes by_encode = start;
    const detail::Patch patch = detail::encode(by_encode, r.offset, r.type, r.value, r.image_base);
    Bytes by_rule = start;
    const bool ruled = detail::encode_by_rule(by_rule, r.offset, r.type, r.value, r.image_base);
    const bool encoded = patch.fault == detail::Fault::kNone;
    EXPECT_EQ(ruled, encoded);
    EXPECT_EQ(by_rule, by_encode);
    if (!encoded) {
      EXPECT_EQ(by_encode, start) << "a failed encode changed the image";
    }
    EXPECT_EQ(patch.fault == detail::Fault::kUnknown, !c.known);
    if (c.applies.has_value()) {
      EXPECT_EQ(encoded, *c.applies) << "the edge is not where the field puts it";
    }
    if (HasFailure()) {
      return;
    }
    seen.insert({r.type, encoded});
  }
  // Every known type was applied, and declined unless it has nothing to
  // test (type 0); otherwise its edges were not edges at all.
  for (const Field& f : kFields) {
    const bool can_decline = f.width != 0 || f.max != UINT64_MAX;
    EXPECT_TRUE(seen.contains({f.type, true})) << f.type;
    EXPECT_EQ(seen.contains({f.type, false}), can_decline) << f.type;
  }
}

// A relocation of `type` that encode applies at the image's start, to stand
// beside a case in a run of its type; none for an unknown type.
std::optional<Relocation> run_mate(std::uint32_t type, std::uint32_t base) {
  const Bytes start = orvex_elf_test::patterned(kImageSize);
  for (const Field& f : kFields) {
    if (f.type != type) {
      continue;
    }
    for (const Edge& e : value_edges(f, base)) {
      Bytes image = start;
      if (detail::encode(image, 0, type, e.value, base).fault == detail::Fault::kNone) {
        return Relocation{0, e.value, type, base};
      }
    }
  }
  return std::nullopt;
}

// Neighbours that differ from `type` and from each other, each applied
// wherever it stands in the batches below.
std::vector<Relocation> neighbours_for(std::uint32_t type) {
  const Relocation kNeighbours[] = {
      {kImageSize - 4, 0xA1B2C3D4, 4, 0}, {0, 0xE5F6, 2, 0}, {5, 0x7C, 1, 0}};
  std::vector<Relocation> out;
  for (const Relocation& n : kNeighbours) {
    if (n.type != type && out.size() < 2) {
      out.push_back(n);
    }
  }
  return out;
}

// The same edges through apply_relocations: in a run of one type (its loop,
// the encoder reduced to that type) and between neighbours of other types
// (the rules), in the middle and last. Each batch leaves the bytes, the count
// applied and the first failure of single calls.
TEST(RelocationRules, BulkRunsAndMixedNeighboursMatchSingleCalls) {
  const Bytes start = orvex_elf_test::patterned(kImageSize);
  for (const Case& c : all_cases()) {
    SCOPED_TRACE(c.name);
    const Relocation& r = c.relocation;
    const std::vector<Relocation> n = neighbours_for(r.type);
    std::vector<std::vector<Relocation>> batches = {{n[0], r, n[1]}, {n[0], n[1], r}};
    if (const std::optional<Relocation> mate = run_mate(r.type, r.image_base)) {
      batches.push_back({*mate, *mate, r, *mate});
    }
    for (const std::vector<Relocation>& batch : batches) {
      expect_bulk_matches_single_calls(start, batch);
      if (HasFailure()) {
        return;
      }
    }
  }
}

}  // namespace
