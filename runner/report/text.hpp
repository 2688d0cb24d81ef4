// Text rules the console reports share with each other and with the log
// file: durations, benchmark figures, and the pieces both console formats
// write (test line head, running line, sections, summary line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/check.hpp"
#include "runner/model/duration.hpp"
#include "runner/model/outcome.hpp"
#include "runner/report/console_out.hpp"

namespace runner::report {

// Seconds with exactly three decimals and no unit, as printf("%.3f") writes
// the duration's seconds in double precision, so halves round as their
// double does: 4'500'000 ns -> "0.004", 999'500'000 ns -> "1.000",
// 61.5 s -> "61.500".
[[nodiscard]] std::string secs_three_decimals(Duration d);
// The same with two decimals: 10'000'000 ns -> "0.01".
[[nodiscard]] std::string secs_two_decimals(Duration d);

// A non-negative number with two decimals and a comma before each of the
// last three groups of three integer digits; digits above 10^9 stay in one
// group: 0.25 -> "0.25", 1234567.5 -> "1,234,567.50". Rounding to two
// decimals happens first, so 999.999 -> "1,000.00".
[[nodiscard]] std::string with_thousands_separators(double n);

// "{median} ns/iter (+/- {deviation})", the median right-aligned in 14
// columns, then " = {mib_per_second} MB/s" when that is not 0.
[[nodiscard]] std::string bench_samples_text(const BenchSamples& samples);

// The name as the console reports show it: a name with the padding mark is
// filled with spaces up to `name_width` bytes; others are unchanged.
[[nodiscard]] std::string padded_name(const CheckDesc& desc, std::size_t name_width);

// "test {name} ... ", or "test {name} - {mode} ... " for a check that is not
// ignored and is marked should panic, compile fail or compile (in that
// order of precedence); the name possibly padded.
[[nodiscard]] std::string test_line_head(const CheckDesc& desc, std::size_t name_width);

// "\nrunning {total} test(s)[ (shuffle seed: {seed})]\n".
[[nodiscard]] std::string running_line(std::size_t total, std::optional<std::uint64_t> seed);

// "{name}: {kind word}\n", a listed entry in both console formats.
[[nodiscard]] std::string discovered_line(const CheckDesc& desc, std::string_view kind_word);

// "test {name} has been running for over 60 seconds\n", the name never padded.
[[nodiscard]] std::string time_limit_warning_line(const CheckDesc& desc);

// Writes the section `title` over `entries`: the title line, the output
// block ("---- {name} stdout ----\n", the output as lossy UTF-8, "\n" per
// entry with output; built in memory and written at once, after "\n"),
// the title line again and the names sorted bytewise, each "    {name}\n".
// Every piece is flushed; the first output error stops it.
[[nodiscard]] std::error_code write_section(ConsoleOut& out, std::string_view title,
                                            const std::vector<ReportedCheck>& entries);

// Writes "\ntest result: ", "ok" (green) or "FAILED" (red) as `failed` is 0
// or not, then the counters, "; finished in {secs}s" when the summary has
// its exec time, and "\n\n". The word is coloured only when `colour` is on.
[[nodiscard]] std::error_code write_summary_line(ConsoleOut& out, bool colour,
                                                 const RunSummary& summary);

}  // namespace runner::report
