// Which table entries a listing or a run takes, by the selection rules.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check.hpp"
#include "runner/model/selection_rules.hpp"

namespace runner::engine {

// Without `exact` a text matches a name it occurs in (the empty text matches
// every name); with `exact` only the equal name.
[[nodiscard]] bool name_matches(std::string_view name, std::string_view text, bool exact);

// The entries of `table` kept by rules.filters (any one matching), then not
// dropped by rules.skip, rules.exclude_should_panic and rules.ignored_mode,
// in table order. Include clears `ignore` on every kept entry; Only keeps the
// ignored entries and clears their flag. With `exact`, `table` must be sorted
// by name (bytewise): each text is then found by binary search.
[[nodiscard]] std::vector<CheckEntry> select_checks(std::span<const CheckEntry> table,
                                                    const SelectionRules& rules);

// The same selection pointing into the table: the kept entries as they stand
// there (selected_ignore gives the `ignore` flag a kept entry has after
// selection).
[[nodiscard]] std::vector<const CheckEntry*> select_check_pointers(
    std::span<const CheckEntry> table, const SelectionRules& rules);

// The same selection without copying the table: which entries are kept, by
// position, and the `ignore` flag a kept entry has after selection.
[[nodiscard]] std::vector<bool> selected_entries(std::span<const CheckEntry> table,
                                                 const SelectionRules& rules);
[[nodiscard]] bool selected_ignore(const CheckDesc& desc, const SelectionRules& rules);

}  // namespace runner::engine
