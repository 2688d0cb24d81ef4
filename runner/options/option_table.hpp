// The one table of command-line options. The scanner, the duplicate test,
// the building steps and the help text all read it; nothing else names an
// option.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace runner::options {

enum class OptionKind { Flag, Value, Values };

enum class OptionClass {
  Stable,
  Gated,      // refused while the experimental gate is closed
  OpensGate,  // -Z: its value decides the gate
};

// What an option does to RunOptions. The building steps apply effects in
// their own fixed order, not in table order. Enumerators follow the rows.
enum class Effect {
  IncludeIgnored,
  Ignored,
  ForceRunInProcess,
  ExcludeShouldPanic,
  Test,
  Bench,
  List,
  FailFast,
  Help,
  Logfile,
  NoCapture,
  TestThreads,
  Skip,
  Quiet,
  Exact,
  Color,
  Format,
  ShowOutput,
  Unstable,
  ReportTime,
  EnsureTime,
  Shuffle,
  ShuffleSeed,
  NoCaptureDeprecated,
};

struct OptionRow {
  char short_name;             // '\0' when the option has no short form
  std::string_view long_name;  // empty when the option has no long form
  std::string_view hint;       // value hint; empty for flags
  OptionKind kind;
  OptionClass option_class;
  bool in_help;
  std::string_view description;  // reflowed when the help text is built
  Effect effect;
};

inline constexpr std::array<OptionRow, 24> kOptionTable = {{
    {'\0', "include-ignored", "", OptionKind::Flag, OptionClass::Stable, true,
     "Run ignored and not ignored tests", Effect::IncludeIgnored},
    {'\0', "ignored", "", OptionKind::Flag, OptionClass::Stable, true, "Run only ignored tests",
     Effect::Ignored},
    {'\0', "force-run-in-process", "", OptionKind::Flag, OptionClass::Gated, true,
     "Forces tests to run in-process when panic=abort", Effect::ForceRunInProcess},
    {'\0', "exclude-should-panic", "", OptionKind::Flag, OptionClass::Gated, true,
     "Excludes tests marked as should_panic", Effect::ExcludeShouldPanic},
    {'\0', "test", "", OptionKind::Flag, OptionClass::Stable, true, "Run tests and not benchmarks",
     Effect::Test},
    {'\0', "bench", "", OptionKind::Flag, OptionClass::Stable, true,
     "Run benchmarks instead of tests", Effect::Bench},
    {'\0', "list", "", OptionKind::Flag, OptionClass::Stable, true, "List all tests and benchmarks",
     Effect::List},
    {'\0', "fail-fast", "", OptionKind::Flag, OptionClass::Gated, true,
     "Don't start new tests after the first failure", Effect::FailFast},
    {'h', "help", "", OptionKind::Flag, OptionClass::Stable, true, "Display this message",
     Effect::Help},
    {'\0', "logfile", "PATH", OptionKind::Value, OptionClass::Stable, true,
     "Write logs to the specified file (deprecated)", Effect::Logfile},
    {'\0', "no-capture", "", OptionKind::Flag, OptionClass::Stable, true,
     "don't capture stdout/stderr of each task, allow printing directly", Effect::NoCapture},
    {'\0', "test-threads", "n_threads", OptionKind::Value, OptionClass::Stable, true,
     "Number of threads used for running tests in parallel", Effect::TestThreads},
    {'\0', "skip", "FILTER", OptionKind::Values, OptionClass::Stable, true,
     "Skip tests whose names contain FILTER (this flag can be used multiple times)", Effect::Skip},
    {'q', "quiet", "", OptionKind::Flag, OptionClass::Stable, true,
     "Display one character per test instead of one line. Alias to --format=terse", Effect::Quiet},
    {'\0', "exact", "", OptionKind::Flag, OptionClass::Stable, true,
     "Exactly match filters rather than by substring", Effect::Exact},
    {'\0', "color", "auto|always|never", OptionKind::Value, OptionClass::Stable, true,
     "Configure coloring of output:\n"
     "            auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "            always = always colorize output;\n"
     "            never  = never colorize output;",
     Effect::Color},
    // Stable itself; its json and junit values are gated.
    {'\0', "format", "pretty|terse|json|junit", OptionKind::Value, OptionClass::Stable, true,
     "Configure formatting of output:\n"
     "            pretty = Print verbose output;\n"
     "            terse  = Display one character per test;\n"
     "            json   = Output a json document;\n"
     "            junit  = Output a JUnit document",
     Effect::Format},
    {'\0', "show-output", "", OptionKind::Flag, OptionClass::Stable, true,
     "Show captured stdout of successful tests", Effect::ShowOutput},
    // The hint is also the one value that opens the gate.
    {'Z', "", "unstable-options", OptionKind::Value, OptionClass::OpensGate, true,
     "Enable nightly-only flags:\n"
     "            unstable-options = Allow use of experimental features",
     Effect::Unstable},
    {'\0', "report-time", "", OptionKind::Flag, OptionClass::Gated, true,
     "Show execution time of each test.\n"
     "\n"
     "            Threshold values for colorized output can be configured via\n"
     "            `QUOR_TEST_TIME_UNIT`, `QUOR_TEST_TIME_INTEGRATION` and\n"
     "            `QUOR_TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "            Expected format of environment variable is "
     "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "            Durations must be specified in milliseconds, e.g. `500,2000` means that the "
     "warn time\n"
     "            is 0.5 seconds, and the critical time is 2 seconds.\n"
     "\n"
     "            Not available for --format=terse",
     Effect::ReportTime},
    {'\0', "ensure-time", "", OptionKind::Flag, OptionClass::Gated, true,
     "Treat excess of the test execution time limit as error.\n"
     "\n"
     "            Threshold values for this option can be configured via\n"
     "            `QUOR_TEST_TIME_UNIT`, `QUOR_TEST_TIME_INTEGRATION` and\n"
     "            `QUOR_TEST_TIME_DOCTEST` environment variables.\n"
     "\n"
     "            Expected format of environment variable is "
     "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
     "\n"
     "            `CRITICAL_TIME` here means the limit that should not be exceeded by test.\n"
     "            ",
     Effect::EnsureTime},
    {'\0', "shuffle", "", OptionKind::Flag, OptionClass::Gated, true, "Run tests in random order",
     Effect::Shuffle},
    {'\0', "shuffle-seed", "SEED", OptionKind::Value, OptionClass::Gated, true,
     "Run tests in random order; seed the random number generator with SEED", Effect::ShuffleSeed},
    // Known to the scanner, never shown.
    {'\0', "nocapture", "", OptionKind::Flag, OptionClass::Stable, false,
     "Deprecated, use `--no-capture`", Effect::NoCaptureDeprecated},
}};

inline constexpr std::size_t kOptionCount = kOptionTable.size();

constexpr std::size_t index_of(Effect effect) {
  return static_cast<std::size_t>(effect);
}

constexpr bool rows_follow_effects() {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (index_of(kOptionTable[i].effect) != i) {
      return false;
    }
  }
  return true;
}
static_assert(rows_follow_effects(), "each row sits at the index of its Effect");

constexpr const OptionRow& row_of(Effect effect) {
  return kOptionTable[index_of(effect)];
}

// The option's name: its long name when it has one, else its short letter.
std::string option_name(const OptionRow& row);
// "--" and the long name, as messages and the help quote it.
std::string dashed_name(Effect effect);

}  // namespace runner::options
