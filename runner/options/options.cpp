// Building RunOptions from a clean scan, step by step; the first problem ends
// parsing. Environment variables are read only at the step that needs them.
#include "runner/options/options.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "runner/model/number.hpp"
#include "runner/options/format_names.hpp"
#include "runner/options/help.hpp"
#include "runner/options/option_table.hpp"
#include "runner/options/scan.hpp"

namespace runner::options {
namespace {

// Only the presence of this variable matters: open_gate never compares its value, unlike the
// switches read through env_switch.
constexpr std::string_view kBootstrapVar = "QUORC_BOOTSTRAP";
constexpr std::string_view kNoCaptureVar = "QUOR_TEST_NOCAPTURE";
constexpr std::string_view kShuffleVar = "QUOR_TEST_SHUFFLE";
constexpr std::string_view kShuffleSeedVar = "QUOR_TEST_SHUFFLE_SEED";
constexpr std::string_view kThreadsVar = "QUOR_TEST_THREADS";
constexpr std::string_view kTimeUnitVar = "QUOR_TEST_TIME_UNIT";
constexpr std::string_view kTimeIntegrationVar = "QUOR_TEST_TIME_INTEGRATION";
constexpr std::string_view kTimeDocVar = "QUOR_TEST_TIME_DOCTEST";

constexpr std::string_view kWarnAboveCritical =
    "Test execution warn time should be less or equal to the critical time";

// Makes an owning copy, so that a piece held as a view can join the operator+ chains that build
// the messages.
std::string str(std::string_view text) {
  return std::string(text);
}

// The message for a gated option, or a gated --format value, refused while
// the gate is closed.
std::string gate_message(std::string_view quoted, std::string_view what) {
  // The -Z row supplies both the letter and the word, so Effect::Shuffle ends in "with -Z
  // unstable-options". That row has no long name, so option_name answers with the letter and the
  // single dash is written here.
  return "The \"" + str(quoted) + "\" " + str(what) +
         " is only accepted on the nightly compiler with -" +
         option_name(row_of(Effect::Unstable)) + " " + str(row_of(Effect::Unstable).hint);
}

// The row's kind picks the noun: "shuffle" is called a flag, "shuffle-seed" an option. Quoting
// long_name works because every gated row has one.
std::string gate_message(Effect effect) {
  const OptionRow& row = row_of(effect);
  return gate_message(row.long_name, row.kind == OptionKind::Flag ? "flag" : "option");
}

// A variable counts as on when set to anything but exactly "0".
bool env_switch(const Env& env, std::string_view name) {
  // Unset means off, and the first operand also guards the dereference. Values such as "false" or
  // "00" still turn the switch on.
  const auto value = env.get(name);
  return value && *value != "0";
}

// Reads a "WARN,CRITICAL" pair in milliseconds, so "500,2000" gives 500 ms and 2000 ms. An unset
// variable keeps both fallback limits; a set one must supply both, as there is no way to override
// just one.
Result<TimeThresholds> read_thresholds(const Env& env, std::string_view name,
                                       TimeThresholds fallback) {
  const auto value = env.get(name);
  if (!value) {
    return fallback;
  }
  // Only the first comma splits the value; a later one stays in the second part and is left to
  // parse_decimal.
  const std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return FatalError("Duration variable " + str(name) +
                      " expected to have 2 numbers separated by comma, but got " + *value);
  }
  std::array<std::uint64_t, 2> millis{};
  // Both views point into the string held by `value`, which stays alive until the function
  // returns.
  const std::array<std::string_view, 2> parts = {std::string_view(*value).substr(0, comma),
                                                 std::string_view(*value).substr(comma + 1)};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto parsed = parse_decimal(parts[i], std::numeric_limits<std::uint64_t>::max());
    if (!std::holds_alternative<std::uint64_t>(parsed)) {
      return FatalError("Duration value in variable " + str(name) +
                        " is expected to be a number, but got " + str(parts[i]));
    }
    millis[i] = std::get<std::uint64_t>(parsed);
  }
  // Equal limits pass: "500,500" is accepted, "600,500" is refused.
  if (millis[0] > millis[1]) {
    return FatalError(str(kWarnAboveCritical));
  }
  return TimeThresholds{Duration::from_millis(millis[0]), Duration::from_millis(millis[1])};
}

// "pretty, terse, json or junit": every accepted --format value.
std::string format_words() {
  std::string words;
  // The separator goes before each word but the first, and the last one gets " or ": with four
  // words, indexes 1 and 2 take a comma and index 3 takes " or ".
  for (std::size_t i = 0; i < kFormatNames.size(); ++i) {
    if (i != 0) {
      words += i + 1 == kFormatNames.size() ? " or " : ", ";
    }
    words += kFormatNames[i].word;
  }
  return words;
}

// What a building step can end parsing with.
using Problem = std::variant<UsageError, FatalError>;
using StepResult = std::optional<Problem>;

// What every step after the gate reads.
struct Parsing {
  // The scan and the environment are held by reference, so a Parsing must not outlive the
  // parse_run_options call that builds it.
  const ScanResult& scan;
  const Env& env;
  bool gate_open;
};

// The gate, decided before any gated option is looked at.
std::variant<bool, UsageError> open_gate(const ScanResult& scan, const Env& env) {
  // A missing -Z is no error and just leaves the gate closed. Once -Z is given, it either opens
  // the gate or ends parsing; it is never ignored.
  const std::string* unstable = scan.value(Effect::Unstable);
  if (unstable == nullptr) {
    return false;
  }
  const std::string letter = option_name(row_of(Effect::Unstable));
  // Tested before the value, so a misspelt -Z value without the variable gets the nightly message,
  // not the "Unrecognized option" one.
  if (!env.get(kBootstrapVar)) {
    return UsageError{"the option `" + letter + "` is only accepted on the nightly compiler"};
  }
  // Comparing with the table's hint keeps the accepted word, the help text and gate_message on one
  // spelling.
  if (*unstable != row_of(Effect::Unstable).hint) {
    return UsageError{"Unrecognized option to `" + letter + "`"};
  }
  return true;
}

// Gated options refused, in table order. --shuffle and --shuffle-seed are
// refused here too, not in their own steps: they are the last gated rows
// and, with the gate closed, the timing step cannot fail, so the first error
// is the same.
StepResult refuse_gated_options(const Parsing& in, RunOptions& result) {
  if (!in.gate_open) {
    // Walking the table rather than the arguments makes the reported option independent of typing
    // order: `--shuffle --fail-fast` names fail-fast, whose row comes first.
    for (const OptionRow& row : kOptionTable) {
      if (row.option_class == OptionClass::Gated && in.scan.has(row.effect)) {
        return UsageError{gate_message(row.effect)};
      }
    }
  }
  // With the gate closed these three are all false here, since the loop would have returned
  // otherwise.
  result.force_run_in_process = in.scan.has(Effect::ForceRunInProcess);
  result.exclude_should_panic = in.scan.has(Effect::ExcludeShouldPanic);
  result.fail_fast = in.scan.has(Effect::FailFast);
  return std::nullopt;
}

// The three variables are read only for a timed run.
StepResult take_timing(const Parsing& in, RunOptions& result) {
  // Leaving result.time empty is how an untimed run is expressed; either option alone is enough to
  // fill it.
  if (!in.scan.has(Effect::ReportTime) && !in.scan.has(Effect::EnsureTime)) {
    return std::nullopt;
  }
  TimeOptions time;
  time.error_on_excess = in.scan.has(Effect::EnsureTime);
  // Each variable is paired with the member it sets. The member's default from TimeOptions is
  // passed as the fallback, so an unset variable leaves it unchanged.
  for (auto [name, field] : {std::pair{kTimeUnitVar, &TimeOptions::unit},
                             std::pair{kTimeIntegrationVar, &TimeOptions::integration},
                             std::pair{kTimeDocVar, &TimeOptions::doc}}) {
    Result<TimeThresholds> read = read_thresholds(in.env, name, time.*field);
    if (!read) {
      // Only fatal errors come from the environment.
      return std::get<FatalError>(std::move(read).stop());
    }
    time.*field = *read;
  }
  // Stored only after all three variables have been read, so a bad one never leaves a half-filled
  // value in the result.
  result.time = time;
  return std::nullopt;
}

// The flag needs no gate check here because refuse_gated_options has already run. The variable
// does: with the gate closed it is not read and shuffle stays false.
StepResult take_shuffle(const Parsing& in, RunOptions& result) {
  if (in.scan.has(Effect::Shuffle)) {
    result.shuffle = true;
  } else if (in.gate_open) {
    result.shuffle = env_switch(in.env, kShuffleVar);
  }
  return std::nullopt;
}

// The option wins over the variable, which is then not read at all. A bad option value is a usage
// error, a bad variable a fatal one. A seed does not switch result.shuffle on, yet
// effective_shuffle_seed returns it either way.
StepResult take_shuffle_seed(const Parsing& in, RunOptions& result) {
  if (const std::string* seed = in.scan.value(Effect::ShuffleSeed)) {
    const auto parsed = parse_decimal(*seed, std::numeric_limits<std::uint64_t>::max());
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
      return UsageError{"argument for " + dashed_name(Effect::ShuffleSeed) +
                        " must be a number (error: " + str(reason_text(*error)) + ")"};
    }
    result.shuffle_seed = std::get<std::uint64_t>(parsed);
  } else if (in.gate_open) {
    // Reached only with the gate open, so a malformed variable cannot stop a run that has no
    // access to shuffling.
    if (const auto value = in.env.get(kShuffleSeedVar)) {
      const auto parsed = parse_decimal(*value, std::numeric_limits<std::uint64_t>::max());
      if (!std::holds_alternative<std::uint64_t>(parsed)) {
        return FatalError(str(kShuffleSeedVar) + " is `" + *value + "`, should be a number.");
      }
      result.shuffle_seed = std::get<std::uint64_t>(parsed);
    }
  }
  return std::nullopt;
}

// Plain flags, the log path as given, the filters and --show-output: none
// of them can fail.
StepResult take_plain_values(const Parsing& in, RunOptions& result) {
  result.exact = in.scan.has(Effect::Exact);
  result.list = in.scan.has(Effect::List);
  // Every --skip is kept, not just one value. Indexing by effect works because the scan's
  // occurrences follow the table, whose rows sit at their Effect's index.
  result.skip = in.scan.occurrences[index_of(Effect::Skip)];
  result.run_benchmarks = in.scan.has(Effect::Bench);
  // Neither flag, or --test alone, runs checks only; --bench alone runs benchmarks only; both
  // together run both.
  result.run_checks = !in.scan.has(Effect::Bench) || in.scan.has(Effect::Test);
  if (const std::string* path = in.scan.value(Effect::Logfile)) {
    result.log_path = *path;
  }
  result.filters = in.scan.free_args;
  result.show_output = in.scan.has(Effect::ShowOutput);
  return std::nullopt;
}

StepResult take_ignored_mode(const Parsing& in, RunOptions& result) {
  // Must come before the assignments below, where --include-ignored would otherwise silently win
  // over --ignored. With neither given, the default IgnoredMode::Exclude stands.
  if (in.scan.has(Effect::IncludeIgnored) && in.scan.has(Effect::Ignored)) {
    return UsageError{"the options " + dashed_name(Effect::IncludeIgnored) + " and " +
                      dashed_name(Effect::Ignored) + " are mutually exclusive"};
  }
  if (in.scan.has(Effect::IncludeIgnored)) {
    result.ignored_mode = IgnoredMode::Include;
  } else if (in.scan.has(Effect::Ignored)) {
    result.ignored_mode = IgnoredMode::Only;
  }
  return std::nullopt;
}

// The variable is read only when no option decides.
StepResult take_capture(const Parsing& in, RunOptions& result) {
  // The old and new spellings have the same effect. Unlike the shuffle variables, this one counts
  // even while the gate is closed.
  if (in.scan.has(Effect::NoCapture) || in.scan.has(Effect::NoCaptureDeprecated)) {
    result.no_capture = true;
  } else {
    result.no_capture = env_switch(in.env, kNoCaptureVar);
  }
  return std::nullopt;
}

StepResult take_thread_count(const Parsing& in, RunOptions& result) {
  const std::string* threads = in.scan.value(Effect::TestThreads);
  // An empty thread_count defers the choice to effective_thread_count, so a malformed thread
  // variable is not noticed during parsing.
  if (threads == nullptr) {
    return std::nullopt;
  }
  // The limit is the largest std::size_t, so the cast below cannot drop bits.
  const auto parsed = parse_decimal(*threads, std::numeric_limits<std::size_t>::max());
  if (const auto* error = std::get_if<NumberError>(&parsed)) {
    return UsageError{"argument for " + dashed_name(Effect::TestThreads) +
                      " must be a number > 0 (error: " + str(reason_text(*error)) + ")"};
  }
  const auto count = static_cast<std::size_t>(std::get<std::uint64_t>(parsed));
  // Zero parses as a number, so it needs its own test to keep the rule that a stored thread_count
  // is never 0.
  if (count == 0) {
    return UsageError{"argument for " + dashed_name(Effect::TestThreads) + " must not be 0"};
  }
  result.thread_count = count;
  return std::nullopt;
}

// Without the option the default ColorChoice::Auto stays. The match is exact, so "Always" is
// refused.
StepResult take_colour(const Parsing& in, RunOptions& result) {
  const std::string* color = in.scan.value(Effect::Color);
  if (color == nullptr) {
    return std::nullopt;
  }
  if (*color == "auto") {
    result.color = ColorChoice::Auto;
  } else if (*color == "always") {
    result.color = ColorChoice::Always;
  } else if (*color == "never") {
    result.color = ColorChoice::Never;
  } else {
    return UsageError{"argument for " + dashed_name(Effect::Color) +
                      " must be auto, always, or never (was " + *color + ")"};
  }
  return std::nullopt;
}

// An explicit --format wins over -q.
StepResult take_format(const Parsing& in, RunOptions& result) {
  // The -q result is set first as a default, then overwritten: `-q` alone gives Terse, `-q
  // --format=pretty` gives Pretty.
  result.format = in.scan.has(Effect::Quiet) ? ReportFormat::Terse : ReportFormat::Pretty;
  const std::string* format = in.scan.value(Effect::Format);
  if (format == nullptr) {
    return std::nullopt;
  }
  const auto* found = std::find_if(kFormatNames.begin(), kFormatNames.end(),
                                   [&](const FormatName& entry) { return entry.word == *format; });
  // An unknown word is reported before the gate is considered, and the list it prints names json
  // and junit even while they are gated.
  if (found == kFormatNames.end()) {
    return UsageError{"argument for " + dashed_name(Effect::Format) + " must be " + format_words() +
                      " (was " + *format + ")"};
  }
  // The --format row itself is Stable, so refuse_gated_options lets it through; its gated values
  // can only be caught here.
  if (found->gated && !in.gate_open) {
    return UsageError{gate_message(found->word, "format")};
  }
  result.format = found->format;
  return std::nullopt;
}

// The steps after the gate, in the order their errors are reported.
using Step = StepResult (*)(const Parsing&, RunOptions&);
// Only the first problem is reported, so moving a step changes which error the user sees:
// `--color=x --test-threads=0` complains about the threads. refuse_gated_options has to stay
// first, because take_timing and take_shuffle accept their flags without checking the gate.
constexpr Step kSteps[] = {
    refuse_gated_options, take_timing,  take_shuffle,      take_shuffle_seed, take_plain_values,
    take_ignored_mode,    take_capture, take_thread_count, take_colour,       take_format,
};

}  // namespace

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const std::string& logfile_warning() {
  static const std::string text = "warning: `" + dashed_name(Effect::Logfile) + "` is deprecated";
  return text;
}

// Scans, answers help, decides the gate, then lets each step fill its part of one RunOptions. A
// scan failure comes first of all, so a command line that cannot be scanned is an error even with
// --help in it.
ParseOutcome parse_run_options(std::span<const std::string> args, const Env& env) {
  auto scanned = scan_arguments(args);
  if (auto* failure = std::get_if<ScanFailure>(&scanned)) {
    return UsageError{std::move(failure->message)};
  }
  const ScanResult& scan = std::get<ScanResult>(scanned);
  // Help ends parsing before anything else is examined.
  if (scan.has(Effect::Help)) {
    return HelpRequested{help_text(scan.program)};
  }
  const auto gate = open_gate(scan, env);
  if (const auto* usage = std::get_if<UsageError>(&gate)) {
    return *usage;
  }
  const Parsing in{scan, env, std::get<bool>(gate)};
  RunOptions result;
  for (const Step step : kSteps) {
    // A step that fails may follow others that already wrote to `result`; the partial options are
    // dropped and only the problem is returned.
    if (StepResult problem = step(in, result)) {
      // Problem holds two of ParseOutcome's four alternatives. The explicit return type makes both
      // branches convert to the wider variant, as std::visit needs one common type.
      return std::visit([](auto&& end) -> ParseOutcome { return std::move(end); },
                        std::move(*problem));
    }
  }
  // The --logfile warning is the caller's to write (logfile_warning()).
  return result;
}

Result<std::size_t> effective_thread_count(
    const RunOptions& options, const Env& env,
    const std::function<std::optional<std::size_t>()>& processors) {
  if (options.thread_count) {
    return *options.thread_count;
  }
  if (const auto value = env.get(kThreadsVar)) {
    const auto parsed = parse_decimal(*value, std::numeric_limits<std::size_t>::max());
    const auto* count = std::get_if<std::uint64_t>(&parsed);
    // A null pointer means the text did not parse; it shares one message with zero.
    if (count == nullptr || *count == 0) {
      return FatalError(str(kThreadsVar) + " is `" + *value + "`, should be a positive integer.");
    }
    return static_cast<std::size_t>(*count);
  }
  // Calling an empty std::function throws, so it is tested first. No function and no answer both
  // end in 1.
  return (processors ? processors() : std::nullopt).value_or(1);
}

Result<std::optional<std::uint64_t>> effective_shuffle_seed(
    const RunOptions& options, std::chrono::system_clock::time_point now) {
  // Checked before the shuffle flag, so an explicit seed is returned even when shuffling is off.
  if (options.shuffle_seed) {
    return options.shuffle_seed;
  }
  if (!options.shuffle) {
    return std::optional<std::uint64_t>{};
  }
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A negative count would turn into a huge seed in the unsigned cast below.
  if (since_epoch < 0) {
    return FatalError("Failed to get system time: the clock is set before 1970-01-01 00:00:00 UTC");
  }
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(since_epoch)};
}

SelectionRules selection_rules(const RunOptions& options) {
  // The values are matched by position, so this order must follow the one SelectionRules expects.
  return {options.filters, options.exact, options.skip, options.ignored_mode,
          options.exclude_should_panic};
}

bool color_enabled(const RunOptions& options, bool stdout_is_terminal, bool no_color) {
  // The terminal, capture and NO_COLOR inputs matter only for Auto; Always colours even when
  // no_color is true.
  switch (options.color) {
  case ColorChoice::Always:
    return true;
  case ColorChoice::Never:
    return false;
  case ColorChoice::Auto:
    return !options.no_capture && stdout_is_terminal && !no_color;
  }
  // Reached only if `color` holds a value outside the enumerators.
  return false;
}

}  // namespace runner::options
