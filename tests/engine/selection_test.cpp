// Selection: filters, skip texts, exact matching, should-panic exclusion and
// the ignored modes, and binary search agreeing with the linear rule.
#include "runner/engine/selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace runner::engine {
namespace {

// An empty body is enough, because the tests below compare names and the ignore flag and do not
// call the body.
void pass() {}

// Builds an entry from the fields that selection looks at here. It takes a view of the name, so
// the caller keeps the text alive, as string literals and the vector named storage below do.
constexpr CheckEntry entry(std::string_view name, bool ignore = false,
                           ShouldPanic panic = ShouldPanic::no()) {
  CheckEntry e;
  e.desc.name = name;
  e.desc.ignore = ignore;
  e.desc.should_panic = panic;
  e.check = &pass;
  return e;
}

// The names stand in ascending byte order, "tests::panics" before its extension
// "tests::panics_with", and the exact cases rely on that because the lookup is a binary search. A
// new entry must be put in its sorted place. The names also overlap on purpose-built texts:
// "image" occurs in the last two, "panics" in two others.
const CheckEntry kTable[] = {
    entry("tests::applies_tessmorn_fields"),
    entry("tests::ignored_slow", true),
    entry("tests::panics", false, ShouldPanic::yes()),
    entry("tests::panics_with", false, ShouldPanic::with_message("boom")),
    entry("tests::run_relocation_is_image_relative"),
    entry("tests::section_alignment_uses_absolute_image_address"),
};

// One row sets the rules and states the expected outcome. Rows are filled by position, so moving a
// field here means moving that value in each row of the table.
struct SelectCase {
  std::string_view name;
  std::vector<std::string> filters;
  std::vector<std::string> skip;
  // Applies to filters and skip texts alike: with it set, skipping "image" removes nothing, since
  // no entry has that whole name.
  bool exact = false;
  bool exclude_should_panic = false;
  IgnoredMode mode = IgnoredMode::Exclude;
  // Selected names in order; a trailing "!" marks an entry whose ignore flag is set.
  std::vector<std::string> want;
};

// In the union row, "section" matches the last entry and "image" the last two; the entry matched
// twice still comes out once. In the last row, "relocation" leaves a single entry that is not
// ignored, so Only then drops it and nothing remains.
const SelectCase kSelectCases[] = {
    {"no_filter_keeps_all",
     {},
     {},
     false,
     false,
     IgnoredMode::Exclude,
     {"tests::applies_tessmorn_fields", "tests::ignored_slow!", "tests::panics",
      "tests::panics_with", "tests::run_relocation_is_image_relative",
      "tests::section_alignment_uses_absolute_image_address"}},
    {"substring",
     {"relocation"},
     {},
     false,
     false,
     IgnoredMode::Exclude,
     {"tests::run_relocation_is_image_relative"}},
    {"two_filters_union_in_table_order",
     {"section", "image"},
     {},
     false,
     false,
     IgnoredMode::Exclude,
     {"tests::run_relocation_is_image_relative",
      "tests::section_alignment_uses_absolute_image_address"}},
    {"empty_filter_matches_all_but_skip_applies",
     {""},
     {"tests::"},
     false,
     false,
     IgnoredMode::Exclude,
     {}},
    {"exact_needs_whole_name", {"relocation"}, {}, true, false, IgnoredMode::Exclude, {}},
    {"exact_whole_name",
     {"tests::run_relocation_is_image_relative"},
     {},
     true,
     false,
     IgnoredMode::Exclude,
     {"tests::run_relocation_is_image_relative"}},
    {"exact_duplicates_once_table_order",
     {"tests::panics_with", "tests::applies_tessmorn_fields", "tests::panics_with", "nope"},
     {},
     true,
     false,
     IgnoredMode::Exclude,
     {"tests::applies_tessmorn_fields", "tests::panics_with"}},
    {"skip_substring",
     {},
     {"image", "panics", "slow"},
     false,
     false,
     IgnoredMode::Exclude,
     {"tests::applies_tessmorn_fields"}},
    {"exact_skip_needs_whole_name",
     {},
     {"image", "tests::panics"},
     true,
     false,
     IgnoredMode::Exclude,
     {"tests::applies_tessmorn_fields", "tests::ignored_slow!", "tests::panics_with",
      "tests::run_relocation_is_image_relative",
      "tests::section_alignment_uses_absolute_image_address"}},
    {"exclude_should_panic", {"panics"}, {}, false, true, IgnoredMode::Exclude, {}},
    {"include_clears_ignore",
     {"ignored"},
     {},
     false,
     false,
     IgnoredMode::Include,
     {"tests::ignored_slow"}},
    {"only_keeps_ignored_and_clears",
     {},
     {},
     false,
     false,
     IgnoredMode::Only,
     {"tests::ignored_slow"}},
    {"only_after_filters", {"relocation"}, {}, false, false, IgnoredMode::Only, {}},
};

// Folds the ignore flag into the name so that one vector comparison covers both. Under Exclude the
// flagged entry stays selected and reads "tests::ignored_slow!"; Include and Only must give the
// bare name, which proves that the flag was cleared.
std::vector<std::string> names_of(const std::vector<CheckEntry>& selected) {
  std::vector<std::string> names;
  for (const CheckEntry& e : selected) {
    names.push_back(std::string(e.desc.name) + (e.desc.ignore ? "!" : ""));
  }
  return names;
}

TEST(SelectChecks, Cases) {
  for (const SelectCase& c : kSelectCases) {
    SCOPED_TRACE(c.name);
    SelectionRules rules;
    rules.filters = c.filters;
    rules.skip = c.skip;
    rules.exact = c.exact;
    rules.exclude_should_panic = c.exclude_should_panic;
    rules.ignored_mode = c.mode;
    EXPECT_EQ(names_of(select_checks(kTable, rules)), c.want);
  }
}

// The rule binary search must reproduce: each entry kept when some filter
// equals its name and no skip text does, in table order.
std::vector<std::string> linear_exact(const std::vector<CheckEntry>& table,
                                      const SelectionRules& rules) {
  std::vector<std::string> names;
  for (const CheckEntry& e : table) {
    const auto equal = [&](const std::string& t) { return e.desc.name == t; };
    // The test for an empty list is needed because any_of over nothing is false, while no filters
    // must mean that everything is kept.
    const bool kept =
        rules.filters.empty() || std::any_of(rules.filters.begin(), rules.filters.end(), equal);
    // none_of over an empty skip list is true, so without skip texts this changes nothing.
    if (kept && std::none_of(rules.skip.begin(), rules.skip.end(), equal)) {
      names.emplace_back(e.desc.name);
    }
  }
  return names;
}

TEST(SelectChecks, ExactBinarySearchAgreesWithLinearRule) {
  // A fixed seed repeats the same rounds with the same standard library, so the round number in a
  // failure message leads back to its table.
  std::mt19937 rng(20241);
  // Short names over a small alphabet, including bytes above 0x7F, so that
  // prefixes, neighbours and the bytewise order all come up.
  const std::string alphabet = "ab:\xc3\xa9z";
  // Lengths run from 0 to 4, so the empty name comes up too. Bytes are drawn singly, so a name may
  // hold half of a two-byte character.
  const auto random_name = [&] {
    std::string name;
    const auto length = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < length; ++i) {
      name += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    return name;
  };
  for (int round = 0; round < 300; ++round) {
    // The set also drops repeated names, so a table may end up smaller than the size drawn.
    std::set<std::string> unique;
    const auto size = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int i = 0; i < size; ++i) {
      unique.insert(random_name());
    }
    // std::set<std::string> orders bytewise, as the table must be.
    std::vector<std::string> storage(unique.begin(), unique.end());
    std::vector<CheckEntry> table;
    for (const std::string& name : storage) {
      table.push_back(entry(name));
    }
    SelectionRules rules;
    rules.exact = true;
    const auto texts = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < texts; ++i) {
      // Even positions take a name that is in the table, so that lookups succeed; odd ones take a
      // random name that will often miss. The emptiness test must come first, as it guards the
      // modulo by zero.
      rules.filters.push_back(i % 2 == 0 && !storage.empty() ? storage[rng() % storage.size()]
                                                             : random_name());
    }
    // About half of the rounds have a skip text, so both paths are compared.
    if (rng() % 2 == 0) {
      rules.skip.push_back(storage.empty() ? random_name() : storage[rng() % storage.size()]);
    }
    std::vector<std::string> got;
    for (const CheckEntry& e : select_checks(table, rules)) {
      got.emplace_back(e.desc.name);
    }
    ASSERT_EQ(got, linear_exact(table, rules)) << "round " << round;
  }
}

}  // namespace
}  // namespace runner::engine
