/*
 * Gathers every problem in a table of checks before reporting, so one failed start shows them
 * together instead of one per attempt. A single pass tests each entry's name, body and order
 * against its predecessor; a second pass finds duplicate names through a list of indices. Only the
 * indices are ever sorted, so the table stays as given and messages keep its own positions.
 */
#include "runner/app/table_check.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace runner::app {
namespace {

// `i` must be below table.size(), as the span is indexed without a check.
std::string entry_text(std::span<const CheckEntry> table, std::size_t i) {
  return "entry " + std::to_string(i) + " `" + std::string(table[i].desc.name) + "`";
}

bool has_body(const CheckEntry& entry) {
  switch (entry.kind) {
  case BodyKind::Check:
    return entry.check != nullptr;
  case BodyKind::Benchmark:
  case BodyKind::BenchmarkAsCheck:
    return entry.bench != nullptr;
  }
  // A kind outside the enumerators counts as having no body, so it ends up as a problem.
  return false;
}

std::string_view kind_name(BodyKind kind) {
  switch (kind) {
  case BodyKind::Check:
    return "Check";
  case BodyKind::Benchmark:
    return "Benchmark";
  case BodyKind::BenchmarkAsCheck:
    return "BenchmarkAsCheck";
  }
  return "Check";
}

}  // namespace

std::optional<FatalError> check_table(std::span<const CheckEntry> table) {
  std::vector<std::string> problems;
  bool sorted = true;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CheckEntry& entry = table[i];
    if (entry.desc.name.empty()) {
      problems.push_back("entry " + std::to_string(i) + " has an empty name");
    }
    if (!has_body(entry)) {
      problems.push_back(entry_text(table, i) + " of kind " + std::string(kind_name(entry.kind)) +
                         " has no " + (entry.kind == BodyKind::Check ? "check" : "bench") +
                         " body");
    }
    // Only neighbours are compared: for c, a, b the pair c, a is reported, but b after a is not.
    // Equal names pass here and are left to the duplicate search.
    if (i > 0 && table[i - 1].desc.name > entry.desc.name) {
      sorted = false;
      problems.push_back(entry_text(table, i - 1) + " sorts after " + entry_text(table, i) +
                         " (names must be in ascending byte order)");
    }
  }
  // Equal names sit side by side once sorted; an unsorted table is sorted
  // here only to find them.
  std::vector<std::size_t> order(table.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  if (!sorted) {
    // Stability keeps equal names in table order, so the lower index is named first in the
    // message.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return table[a].desc.name < table[b].desc.name;
    });
  }
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::size_t a = order[k - 1];
    const std::size_t b = order[k];
    // Empty names were each reported above and would otherwise also count as duplicates of one
    // another. Three equal names give two problems, one per adjacent pair.
    if (!table[a].desc.name.empty() && table[a].desc.name == table[b].desc.name) {
      problems.push_back(entry_text(table, a) + " and entry " + std::to_string(b) +
                         " have the same name");
    }
  }
  if (problems.empty()) {
    return std::nullopt;
  }
  std::string message(kInvalidTable);
  for (std::size_t i = 0; i < problems.size() && i < kMaxTableProblems; ++i) {
    message += "\n  " + problems[i];
  }
  // With 23 problems, 20 are printed and this line says "and 3 more".
  if (problems.size() > kMaxTableProblems) {
    message += "\n  and " + std::to_string(problems.size() - kMaxTableProblems) + " more";
  }
  return FatalError(std::move(message));
}

}  // namespace runner::app
