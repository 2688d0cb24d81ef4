// The check of a table of checks before anything is listed or run.
#pragma once

#include <optional>
#include <span>

#include "runner/check.hpp"
#include "runner/model/fatal_error.hpp"

namespace runner::app {

inline constexpr std::string_view kInvalidTable = "the table of checks is not valid:";

// nullopt for a table sorted by name in ascending byte order, with unique,
// non-empty names and, for each entry, the body its kind needs (`check` for
// Check, `bench` for Benchmark and BenchmarkAsCheck). Otherwise a fatal error:
// kInvalidTable, then one line per problem naming the entries by index and
// name (at most kMaxTableProblems lines, then a count of the rest).
[[nodiscard]] std::optional<FatalError> check_table(std::span<const CheckEntry> table);

inline constexpr std::size_t kMaxTableProblems = 20;

}  // namespace runner::app
