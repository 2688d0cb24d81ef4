// The cases of a JUnit report: the class and case name a check is reported
// under, and the times read back from a report file of an earlier run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/check.hpp"

namespace runner::report {

struct JunitCaseName {
  std::string_view class_name;
  std::string_view case_name;
};

// A unit check's name is cut at its last "::" (no "::": class "crate"); an
// integration check is under "integration", an unknown one under "unknown";
// a doc check "A - B" is class A and case B, trimmed (no " - ": class "doc").
[[nodiscard]] JunitCaseName junit_case_name(const CheckDesc& desc);

// One <testcase>: its classname and name with references resolved, and its
// time in nanoseconds when it has one.
struct JunitCaseTime {
  std::string class_name;
  std::string case_name;
  std::optional<std::uint64_t> nanos;
};

// Why a document could not be read, and the byte it was found at.
struct JunitReadError {
  std::string reason;
  std::size_t offset = 0;
};

// Every <testcase> of a JUnit document (one of this runner's report files,
// or a union of several), in document order. The document must be
// well-formed as far as elements, attributes and references go, its root
// element testsuites or testsuite, each case with a name; a time, when
// present, is a finite number of seconds not below 0.
[[nodiscard]] std::variant<std::vector<JunitCaseTime>, JunitReadError> read_junit_case_times(
    std::string_view document);

// The classname and name a report file gives `desc`'s case, as
// read_junit_case_times gives them back.
[[nodiscard]] std::pair<std::string, std::string> junit_case_key(const CheckDesc& desc);

}  // namespace runner::report
