// The descriptor of a registered check and the kinds of body a table entry
// can hold. A table is any constant array of CheckEntry, sorted by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/bencher.hpp"

namespace runner {

// Selects the time thresholds a check is measured against.
enum class CheckKind { Unit, Integration, Doc, Unknown };

// Whether a check is expected to end by stopping with a failure.
struct ShouldPanic {
  enum class Kind { No, Yes, YesWithMessage };
  Kind kind = Kind::No;
  std::string_view expected{};  // YesWithMessage: text the failure message must contain

  static constexpr ShouldPanic no() { return {}; }
  static constexpr ShouldPanic yes() { return {Kind::Yes, {}}; }
  static constexpr ShouldPanic with_message(std::string_view text) {
    return {Kind::YesWithMessage, text};
  }
  friend constexpr bool operator==(const ShouldPanic&, const ShouldPanic&) = default;
};

struct CheckDesc {
  // Every field has a default, so that designated initializers may name only
  // the fields they set (-Wmissing-field-initializers stays quiet).
  std::string_view name{};  // module path and function joined by "::"; unique in a table
  bool ignore = false;
  std::optional<std::string_view> ignore_message{};
  std::string_view source_path{};  // may be empty
  std::size_t start_line = 0;
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  ShouldPanic should_panic{};
  bool compile_fail = false;  // shown as a label only
  bool no_run = false;        // shown as a label only
  CheckKind check_kind = CheckKind::Unit;
  // Runs alone: no other check of the list runs while it does. Not shown in
  // any report.
  bool serial = false;
  // Set by the runner in run mode for Benchmark entries: console reports fill
  // the name with spaces up to the widest benchmark name.
  bool pad_name = false;
};

enum class BodyKind { Check, Benchmark, BenchmarkAsCheck };

// A check body completes, or stops with a failure by throwing (see failure.hpp).
using CheckFn = void (*)();
using BenchFn = void (*)(Bencher&);

struct CheckEntry {
  CheckDesc desc;
  BodyKind kind = BodyKind::Check;
  CheckFn check = nullptr;  // kind Check
  BenchFn bench = nullptr;  // kinds Benchmark and BenchmarkAsCheck
};

}  // namespace runner
