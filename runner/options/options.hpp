// The runner's settings: the command line and environment turned into one
// read-only RunOptions, plus the values derived from it at run time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "runner/env.hpp"
#include "runner/model/fatal_error.hpp"
#include "runner/model/report_format.hpp"
#include "runner/model/result.hpp"
#include "runner/model/selection_rules.hpp"
#include "runner/model/time.hpp"

namespace runner::options {

enum class ColorChoice { Auto, Always, Never };

struct RunOptions {
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored_mode = IgnoredMode::Exclude;
  bool run_checks = true;
  bool run_benchmarks = false;
  bool list = false;
  std::optional<std::string> log_path;
  bool no_capture = false;
  bool show_output = false;
  ColorChoice color = ColorChoice::Auto;
  ReportFormat format = ReportFormat::Pretty;
  std::optional<std::size_t> thread_count;  // never 0
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeOptions> time;
  bool fail_fast = false;
  bool force_run_in_process = false;
  bool exclude_should_panic = false;
  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// -h/--help: the help text to write to standard output, then exit 0.
struct HelpRequested {
  std::string text;
};
// An unusable command line: "error: {message}" on standard error, exit 101.
struct UsageError {
  std::string message;
};
// Help, Error(message), Options(RunOptions) or a fatal runner error (a
// malformed environment value read while parsing).
using ParseOutcome = std::variant<HelpRequested, UsageError, RunOptions, FatalError>;

// `args` holds the process arguments, program name first, already checked to
// be valid UTF-8. Reads only the environment variables that parsing reads.
// Writing the help text and the --logfile warning is left to the caller.
[[nodiscard]] ParseOutcome parse_run_options(std::span<const std::string> args, const Env& env);

// thread_count, else QUOR_TEST_THREADS (read now), else what `processors`
// answers (asked only then; unset or unknown: 1).
[[nodiscard]] Result<std::size_t> effective_thread_count(
    const RunOptions& options, const Env& env,
    const std::function<std::optional<std::size_t>()>& processors);

// shuffle_seed, else the system time `now` in nanoseconds when shuffling,
// else none: `now` before 1970 is a fatal error whose message begins
// "Failed to get system time".
[[nodiscard]] Result<std::optional<std::uint64_t>> effective_shuffle_seed(
    const RunOptions& options, std::chrono::system_clock::time_point now);

// The warning the caller writes to standard error, with no line feed after
// it, when options.log_path is set: "warning: `--logfile` is deprecated".
[[nodiscard]] const std::string& logfile_warning();

// The selection part of the options, as the engine takes it.
[[nodiscard]] SelectionRules selection_rules(const RunOptions& options);

// always -> true, never -> false, auto -> !no_capture && stdout_is_terminal
// && !no_color, where no_color says NO_COLOR is set to a non-empty value.
[[nodiscard]] bool color_enabled(const RunOptions& options, bool stdout_is_terminal,
                                 bool no_color = false);

}  // namespace runner::options
