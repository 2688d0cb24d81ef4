// The process's list of registered checks and the table built from it, and
// the parts of a fixture check.
#include <cxxabi.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "runner/failure.hpp"
#include "runner/main.hpp"
#include "runner/model/recorded.hpp"
#include "runner/register.hpp"

namespace runner {
namespace detail {
namespace {

// Constant-initialised, so registration during static initialisation never
// depends on the order of initialisation between files.
constinit Registration* g_first = nullptr;
constinit Registration* g_last = nullptr;

CheckDesc describe(const Registration& node, std::string_view name) {
  const CheckAttributes& a = node.attributes;
  CheckDesc desc;
  desc.name = name;
  desc.ignore = a.ignore;
  if (a.ignore_message != nullptr) {
    desc.ignore_message = std::string_view(a.ignore_message);
  }
  desc.source_path = node.file;
  desc.start_line = node.line;
  desc.start_col = node.column;
  desc.end_line = node.line;
  desc.end_col = node.column;
  if (a.should_panic == 1) {
    desc.should_panic = ShouldPanic::yes();
  } else if (a.should_panic == 2) {
    desc.should_panic = ShouldPanic::with_message(a.expected);
  }
  desc.compile_fail = a.compile_fail;
  desc.no_run = a.no_run;
  desc.check_kind = static_cast<CheckKind>(a.kind);
  desc.serial = a.serial;
  return desc;
}

// The `index`th type of a list as the macro spelled it, "(int, std::pair<int, long>)":
// split at the commas outside brackets, without the spaces around it; {nullptr,
// 0} past the end.
Label type_label(std::string_view list, std::size_t index) {
  if (list.size() >= 2 && list.front() == '(' && list.back() == ')') {
    list = list.substr(1, list.size() - 2);
  }
  int depth = 0;
  std::size_t start = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '>' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      if (at++ == index) {
        std::string_view type = list.substr(start, i - start);
        while (!type.empty() && type.front() == ' ') {
          type.remove_prefix(1);
        }
        while (!type.empty() && type.back() == ' ') {
          type.remove_suffix(1);
        }
        return Label{type.data(), type.size()};
      }
      start = i + 1;
    }
  }
  return Label{nullptr, 0};
}

struct Table {
  std::deque<std::string> names;  // of table rows; a deque never moves them
  std::vector<CheckEntry> entries;
};

// One check to be: a node, and for a table-driven check one of its rows.
struct Pending {
  std::string_view name;
  const Registration* node;
  std::size_t row;
  std::size_t order;  // registration order, which breaks ties between equal names
};

Table build_table() {
  Table table;
  std::size_t count = 0;
  for (const Registration* node = g_first; node != nullptr; node = node->next) {
    count += node->rows == nullptr ? 1 : node->rows->count;
  }
  std::vector<Pending> pending;
  pending.reserve(count);
  for (const Registration* node = g_first; node != nullptr; node = node->next) {
    const std::string_view name =
        node->attributes.name != nullptr ? node->attributes.name : node->name;
    if (node->rows == nullptr) {
      pending.push_back(Pending{name, node, 0, pending.size()});
      continue;
    }
    for (std::size_t row = 0; row < node->rows->count; ++row) {
      std::string& full = table.names.emplace_back(name);
      full += "::";
      const Label label = node->rows->type_list != nullptr ? type_label(node->rows->type_list, row)
                                                           : node->rows->label(row);
      if (label.data != nullptr) {
        full.append(label.data, label.size);
      } else {
        full += std::to_string(row);
      }
      pending.push_back(Pending{full, node, row, pending.size()});
    }
  }
  // The small records are sorted, not the wide entries; equal names keep
  // their registration order for the table check.
  const auto by_name = [](const Pending& a, const Pending& b) {
    const int c = a.name.compare(b.name);
    return c < 0 || (c == 0 && a.order < b.order);
  };
  if (!std::is_sorted(pending.begin(), pending.end(), by_name)) {
    std::sort(pending.begin(), pending.end(), by_name);
  }
  table.entries.reserve(pending.size());
  for (const Pending& p : pending) {
    const Registration& node = *p.node;
    if (node.rows != nullptr) {
      table.entries.push_back(
          CheckEntry{describe(node, p.name), BodyKind::Check, node.rows->bodies[p.row], nullptr});
    } else {
      table.entries.push_back(CheckEntry{
          describe(node, p.name), node.check != nullptr ? BodyKind::Check : BodyKind::Benchmark,
          node.check, node.bench});
    }
  }
  return table;
}

// A library is being unloaded (or the process is ending): its nodes leave
// the list. The table built from the list at the run's start stays as it is.
void leave_list(void* library) {
  Registration* node = g_first;
  while (node != nullptr) {
    Registration* const next = node->next;
    if (node->library == library) {
      (node->prev != nullptr ? node->prev->next : g_first) = node->next;
      (node->next != nullptr ? node->next->prev : g_last) = node->prev;
      node->prev = nullptr;
      node->next = nullptr;
    }
    node = next;
  }
}

}  // namespace

Enlist::Enlist(Registration& node) noexcept {
  node.prev = g_last;
  if (g_last == nullptr) {
    g_first = &node;
  } else {
    g_last->next = &node;
  }
  g_last = &node;
  // A library's static initialisation registers its checks one after
  // another, so one handler per run of nodes of one library is enough.
  if (node.prev == nullptr || node.prev->library != node.library) {
    (void)abi::__cxa_atexit(leave_list, const_cast<void*>(node.library),
                            const_cast<void*>(node.library));
  }
}

void run_fixture_check(void* fixture, FixturePart body, FixturePart tear_down,
                       FixturePart destroy) {
  std::exception_ptr failure;
  try {
    body(fixture);
  } catch (abi::__forced_unwind&) {
    // The thread is being ended: the fixture is destroyed as any object
    // would be, and the unwinding goes on.
    const StopsRecorded recorded;
    destroy(fixture);
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (tear_down != nullptr) {
    try {
      tear_down(fixture);
    } catch (abi::__forced_unwind&) {
      const StopsRecorded recorded;
      destroy(fixture);
      throw;
    } catch (const CheckFailure& stopped) {
      if (failure == nullptr) {
        failure = std::current_exception();
      } else {
        // The check fails with the body's failure; this one is noted on it.
        (void)record_failure(stopped.message(), stopped.where());
      }
    } catch (...) {
      if (failure == nullptr) {
        failure = std::current_exception();
      }
    }
  }
  {
    const StopsRecorded recorded;
    destroy(fixture);
  }
  if (failure != nullptr) {
    std::rethrow_exception(failure);
  }
}

}  // namespace detail

std::span<const CheckEntry> registered_checks() {
  static const detail::Table table = detail::build_table();
  return table.entries;
}

}  // namespace runner
