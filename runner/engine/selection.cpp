#include "runner/engine/selection.hpp"

#include <algorithm>
#include <cstddef>

namespace runner::engine {
namespace {

// Positions of the entries whose names equal one of `texts`. Names are unique
// and sorted, so each text finds at most one entry.
std::vector<std::size_t> exact_positions(std::span<const CheckEntry> table,
                                         const std::vector<std::string>& texts) {
  std::vector<std::size_t> positions;
  for (const std::string& text : texts) {
    const auto it = std::lower_bound(
        table.begin(), table.end(), std::string_view(text),
        [](const CheckEntry& entry, std::string_view t) { return entry.desc.name < t; });
    // The search stops at the first name not less than the text, so equality is still to be
    // checked: in a table of "a" and "c", the text "b" lands on "c" and is rejected.
    if (it != table.end() && it->desc.name == text) {
      positions.push_back(static_cast<std::size_t>(it - table.begin()));
    }
  }
  // A text given twice finds the same position twice. std::unique drops only neighbours, hence the
  // sort first.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

// Marks in `hits` every entry that one of `texts` matches.
std::vector<bool> matched_entries(std::span<const CheckEntry> table,
                                  const std::vector<std::string>& texts, bool exact) {
  std::vector<bool> hits(table.size(), false);
  if (exact) {
    for (std::size_t pos : exact_positions(table, texts)) {
      hits[pos] = true;
    }
    return hits;
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    hits[i] = std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return name_matches(table[i].desc.name, text, false);
    });
  }
  return hits;
}

}  // namespace

bool name_matches(std::string_view name, std::string_view text, bool exact) {
  return exact ? name == text : name.find(text) != std::string_view::npos;
}

std::vector<bool> selected_entries(std::span<const CheckEntry> table, const SelectionRules& rules) {
  std::vector<bool> keep(table.size(), true);
  // No filters means keep everything; matching against an empty list would keep nothing.
  if (!rules.filters.empty()) {
    keep = matched_entries(table, rules.filters, rules.exact);
  }
  // A skip beats a filter: with filter "io" and skip "slow", both inexact, "io::slow_read" is
  // dropped.
  if (!rules.skip.empty()) {
    const std::vector<bool> skipped = matched_entries(table, rules.skip, rules.exact);
    for (std::size_t i = 0; i < table.size(); ++i) {
      keep[i] = keep[i] && !skipped[i];
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!keep[i]) {
      continue;
    }
    const CheckDesc& desc = table[i].desc;
    if (rules.exclude_should_panic && desc.should_panic.kind != ShouldPanic::Kind::No) {
      keep[i] = false;
    } else if (rules.ignored_mode == IgnoredMode::Only && !desc.ignore) {
      keep[i] = false;
    }
  }
  return keep;
}

// Under any mode but Exclude the flag comes out false, so a kept check that the table marks
// ignored is run.
bool selected_ignore(const CheckDesc& desc, const SelectionRules& rules) {
  return rules.ignored_mode == IgnoredMode::Exclude && desc.ignore;
}

std::vector<const CheckEntry*> select_check_pointers(std::span<const CheckEntry> table,
                                                     const SelectionRules& rules) {
  const std::vector<bool> keep = selected_entries(table, rules);
  std::vector<const CheckEntry*> selected;
  selected.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (keep[i]) {
      // Valid only as long as the table's storage stays in place.
      selected.push_back(&table[i]);
    }
  }
  return selected;
}

std::vector<CheckEntry> select_checks(std::span<const CheckEntry> table,
                                      const SelectionRules& rules) {
  const std::vector<const CheckEntry*> kept = select_check_pointers(table, rules);
  std::vector<CheckEntry> selected;
  selected.reserve(kept.size());
  for (const CheckEntry* entry : kept) {
    selected.push_back(*entry);
    // Changes the copy; the table's own entry keeps its flag.
    selected.back().desc.ignore = selected_ignore(entry->desc, rules);
  }
  return selected;
}

}  // namespace runner::engine
