// Command lines (with their environment) and the RunOptions, message or fatal
// error each must give, together with the variables parsing read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runner/options/options.hpp"
#include "tests/options/recording_env.hpp"

namespace runner::options {

// Readable failure output for whole-record comparisons.
void PrintTo(const RunOptions& o, std::ostream* os) {
  // Quotes each item and puts a comma after it, the last one included, so {"a", ""} prints as
  // ["a","",]. The quotes keep an empty filter visible and show where an item with spaces begins
  // and ends.
  auto list = [os](const std::vector<std::string>& items) {
    *os << "[";
    for (const std::string& item : items) {
      *os << "\"" << item << "\",";
    }
    *os << "]";
  };
  *os << "{filters=";
  list(o.filters);
  *os << " exact=" << o.exact << " skip=";
  // The fields after this print enums as their integer values and bools as 0 or 1. An absent
  // optional prints a bare none, while a log path is quoted, so an empty path ("") cannot be
  // mistaken for a missing one.
  list(o.skip);
  *os << " ignored_mode=" << static_cast<int>(o.ignored_mode) << " run_checks=" << o.run_checks
      << " run_benchmarks=" << o.run_benchmarks << " list=" << o.list
      << " log_path=" << (o.log_path ? "\"" + *o.log_path + "\"" : "none")
      << " no_capture=" << o.no_capture << " show_output=" << o.show_output
      << " color=" << static_cast<int>(o.color) << " format=" << static_cast<int>(o.format)
      << " thread_count="
      << (o.thread_count ? std::to_string(*o.thread_count) : std::string("none"))
      << " shuffle=" << o.shuffle << " shuffle_seed="
      << (o.shuffle_seed ? std::to_string(*o.shuffle_seed) : std::string("none")) << " time=";
  // No timing at all and timing with default thresholds are different results, so the absent case
  // prints none instead of a block of zeros or defaults.
  if (o.time) {
    // Prints warn before critical, with seconds and nanoseconds kept apart, so no rounding can
    // hide a difference. A warn time of 1 s and 500000000 ns comes out as 1s500000000ns.
    auto pair = [os](const TimeThresholds& t) {
      *os << t.warn.secs << "s" << t.warn.nanos << "ns/" << t.critical.secs << "s"
          << t.critical.nanos << "ns";
    };
    *os << "{excess=" << o.time->error_on_excess << " unit=";
    pair(o.time->unit);
    *os << " integration=";
    pair(o.time->integration);
    *os << " doc=";
    pair(o.time->doc);
    *os << "}";
  } else {
    *os << "none";
  }
  *os << " fail_fast=" << o.fail_fast << " force_run_in_process=" << o.force_run_in_process
      << " exclude_should_panic=" << o.exclude_should_panic << "}";
}

namespace {

using runner::testing::RecordingEnv;

// The expected RunOptions: the defaults with these changes.
using Edit = void (*)(RunOptions&);
// Expects a UsageError with exactly this message. Usage and Fatal hold the same data but stay
// separate types, because the variant alternative tells the test loop which kind of outcome to
// demand.
struct Usage {
  // Duplicate messages use the long name when there is one: "-q --quiet" and "-qq" both report
  // 'quiet'. An option known by its letter alone is reported by that letter, as with 'Z'.
  std::string_view message;
};
// Expects a FatalError. In the table these come from unacceptable variable values, while bad
// arguments give Usage: a malformed seed is a usage error after --shuffle-seed but fatal in
// QUOR_TEST_SHUFFLE_SEED.
struct Fatal {
  std::string_view message;
};
// Carries no text, because the expected usage line is built from the first argument of the case.
struct Help {};
using Want = std::variant<Edit, Usage, Fatal, Help>;

using Vars = std::vector<std::pair<std::string, std::string>>;
using Reads = std::vector<std::string>;

// One command line with its environment and everything it must produce. The rows are independent
// of each other, so they can be added or moved freely; what matters is the order inside args and
// reads.
struct ParseCase {
  std::string_view name;
  // May be empty: the row empty_argument_list expects plain defaults rather than an error.
  std::vector<std::string> args;  // program name first
  Vars env;
  // Edit is a plain function pointer, so the lambdas given here must not capture anything; one
  // that did would not convert. Expected values therefore have to be written out inside the lambda
  // body.
  Want want;
  // Compared as a whole list, so an extra, missing or reordered read fails the case even when the
  // outcome is right. When a variable is rejected the list ends with it: a bad
  // QUOR_TEST_TIME_INTEGRATION means QUOR_TEST_TIME_DOCTEST must not appear.
  Reads reads;  // every variable parsing asked for, in order
};

// Opens the way for -Z unstable-options. The value 1 is nothing special: other rows show that "0"
// and the empty string count as set too, while a value that is not valid text does not.
const Vars kBootstrap = {{"QUORC_BOOTSTRAP", "1"}};
// What an accepted command line without -Z reads, unless a capture flag is given. QUORC_BOOTSTRAP
// is missing because it is asked for just when -Z is present. Rows that fail on thread count,
// colour or format list this read too, since capture is settled before those values are examined.
const Reads kNoCaptureRead = {"QUOR_TEST_NOCAPTURE"};
// A run with the gate open and no shuffle options reads these.
const Reads kGateReads = {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE", "QUOR_TEST_SHUFFLE_SEED",
                          "QUOR_TEST_NOCAPTURE"};
// Adds the three timing variables between the bootstrap and shuffle reads, for rows with
// --report-time or --ensure-time. A row that gives --shuffle or --shuffle-seed has to write its
// own list instead, because the option stands in for its variable and that variable then goes
// unread.
const Reads kTimedGateReads = {
    "QUORC_BOOTSTRAP",        "QUOR_TEST_TIME_UNIT", "QUOR_TEST_TIME_INTEGRATION",
    "QUOR_TEST_TIME_DOCTEST", "QUOR_TEST_SHUFFLE",   "QUOR_TEST_SHUFFLE_SEED",
    "QUOR_TEST_NOCAPTURE"};

// Takes the list by value and returns the extended copy, so kBootstrap itself is never changed and
// calls can be nested to set several variables. It appends without looking for an existing name,
// so give each name once.
Vars with(Vars vars, std::string name, std::string value) {
  vars.emplace_back(std::move(name), std::move(value));
  return vars;
}

// The gate messages, verbatim.
constexpr std::string_view kGateForceRun =
    "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
    "unstable-options";
// Like the other gated flags, this one is refused before any variable is read, so its row expects
// an empty read list.
constexpr std::string_view kGateExcludeShouldPanic =
    "The \"exclude-should-panic\" flag is only accepted on the nightly compiler with -Z "
    "unstable-options";
// Outranks two later problems: it is the message expected when --fail-fast comes with --shuffle,
// and also when it comes with the conflicting pair --include-ignored and --ignored.
constexpr std::string_view kGateFailFast =
    "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options";
// With the gate closed this must come before the timing variables are looked at. One row sets
// QUOR_TEST_TIME_UNIT to "bad" and still expects this message and no reads.
constexpr std::string_view kGateReportTime =
    "The \"report-time\" flag is only accepted on the nightly compiler with -Z unstable-options";
// Loses to kGateForceRun even when --ensure-time stands first on the command line, because the
// gated flags are checked in a fixed order and not in the order given.
constexpr std::string_view kGateEnsureTime =
    "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z unstable-options";
// Wins over kGateShuffleSeed when both options are given, whichever is written first.
constexpr std::string_view kGateShuffle =
    "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options";
// Expected even for the malformed seed "x": the gate is checked before the value is parsed, and
// before the gate on the json format.
constexpr std::string_view kGateShuffleSeed =
    "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
    "unstable-options";
// The format gates come much later than the flag gates. Rows expecting this text or the junit one
// have already read QUOR_TEST_NOCAPTURE, while rows for the gated flags expect no reads at all.
constexpr std::string_view kGateJson =
    "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options";
constexpr std::string_view kGateJunit =
    "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options";

// For command lines that are accepted but must leave the defaults alone. Besides bare runs these
// include --test, --color=auto and "-q --format pretty", so changing a default in RunOptions can
// break rows that never name that field.
void no_change(RunOptions&) {}

// Builds a warn and critical pair in milliseconds without checking their order; rejecting a warn
// time above the critical one is left to the parser under test. The unsigned 64-bit parameters let
// a row use the largest value a variable may hold.
TimeThresholds ms(std::uint64_t warn, std::uint64_t critical) {
  return {Duration::from_millis(warn), Duration::from_millis(critical)};
}

// The table is built on the first call and shared by reference afterwards. Being const, it cannot
// be altered by one case to the cost of the next.
const std::vector<ParseCase>& parse_cases() {
  // Together the rows fix which problem is reported first. Scan failures come first, leftmost
  // winning, then duplicates in option table order, then help. After that come -Z and the gated
  // flags; timing variables precede shuffle, and shuffle precedes its seed. Capture, thread count,
  // colour and format follow in that order. So "--format=y --color=x --test-threads=0" must
  // complain about the thread count, although it is written last. A new step in the parser should
  // come with a row that places it among its neighbours.
  static const std::vector<ParseCase> cases = {
      // Free arguments and the defaults.
      {"no_arguments", {"./checks"}, {}, Want{no_change}, kNoCaptureRead},
      {"empty_argument_list", {}, {}, Want{no_change}, kNoCaptureRead},
      {"free_arguments_anywhere",
       {"./checks", "a", "--exact", "b", "-", ""},
       {},
       Want{[](RunOptions& o) {
         // A lone "-" and an empty argument are filters, not malformed options, and they keep
         // their place in the list.
         o.filters = {"a", "b", "-", ""};
         // Options are still recognised after the first free argument: --exact stands between "a"
         // and "b" and must not end up among the filters.
         o.exact = true;
       }},
       kNoCaptureRead},
      {"double_dash_makes_the_rest_free",
       {"./checks", "x", "--", "--exact", "-q", "--"},
       {},
       Want{[](RunOptions& o) {
         // The first "--" is dropped and everything after it is free, including the second "--".
         // Neither --exact nor -q takes effect here, so exact and format stay at their defaults.
         o.filters = {"x", "--exact", "-q", "--"};
       }},
       kNoCaptureRead},
      {"value_taken_whatever_it_looks_like",
       {"./checks", "--logfile", "--exact"},
       {},
       Want{[](RunOptions& o) { o.log_path = "--exact"; }},
       kNoCaptureRead},
      {"double_dash_as_a_value_ends_nothing",
       {"./checks", "--logfile", "--", "--exact"},
       {},
       Want{[](RunOptions& o) {
         // An option that needs a value takes the next argument as it is, so this "--" is the log
         // path and not the end of the options.
         o.log_path = "--";
         // Shows that the scan went on as usual: had "--" also ended the options, --exact would
         // have become a filter.
         o.exact = true;
       }},
       kNoCaptureRead},
      {"value_with_spaces_and_empty_inline_value",
       {"./checks", "--logfile=", "--skip", "a b"},
       {},
       Want{[](RunOptions& o) {
         // "--logfile=" gives a value that is present but empty, which differs from the absent
         // path in the defaults. It must not consume the following argument either, or --skip
         // would be lost.
         o.log_path = "";
         // One argument gives one entry; the space inside it does not split it.
         o.skip = {"a b"};
       }},
       kNoCaptureRead},
      {"inline_value_keeps_later_equals",
       {"./checks", "--skip=a=b", "--logfile=x=y"},
       {},
       Want{[](RunOptions& o) {
         // The name ends at the first equals sign, so "--skip=a=b" is the name skip with the value
         // "a=b".
         o.skip = {"a=b"};
         o.log_path = "x=y";
       }},
       kNoCaptureRead},
      {"skip_repeats_in_order_in_every_form",
       {"./checks", "--skip", "a", "f", "--skip=b", "--skip", ""},
       {},
       Want{[](RunOptions& o) {
         // Unlike --logfile, --skip may be repeated. Both spellings feed one list in command-line
         // order, and an empty value is kept as an entry of its own.
         o.skip = {"a", "b", ""};
         // Each --skip takes exactly one value, so the "f" between two of them is a filter.
         o.filters = {"f"};
       }},
       kNoCaptureRead},

      // Scan failures.
      {"unknown_long_name_with_value",
       {"./checks", "--bogus=3"},
       {},
       Usage{"Unrecognized option: 'bogus'"},
       {}},
      {"unknown_short_letter", {"./checks", "-x"}, {}, Usage{"Unrecognized option: 'x'"}, {}},
      {"unknown_letter_inside_group",
       {"./checks", "-qx"},
       {},
       Usage{"Unrecognized option: 'x'"},
       {}},
      {"short_flag_then_equals_sign",
       {"./checks", "-h=1"},
       {},
       Usage{"Unrecognized option: '='"},
       {}},
      {"unknown_multibyte_letter",
       {"./checks", "-\xc3\xa9"},
       {},
       Usage{"Unrecognized option: '\xc3\xa9'"},
       {}},
      {"long_names_are_case_sensitive",
       {"./checks", "--Exact"},
       {},
       Usage{"Unrecognized option: 'Exact'"},
       {}},
      {"no_abbreviations", {"./checks", "--exac"}, {}, Usage{"Unrecognized option: 'exac'"}, {}},
      {"unknown_one_byte_long_name",
       {"./checks", "--x=1"},
       {},
       Usage{"Unrecognized option: 'x'"},
       {}},
      {"empty_long_name", {"./checks", "--=v"}, {}, Usage{"Unrecognized option: ''"}, {}},
      {"unknown_option_beats_help",
       {"./checks", "--help", "--bogus"},
       {},
       Usage{"Unrecognized option: 'bogus'"},
       {}},
      {"leftmost_failure_wins",
       {"./checks", "--exact=1", "--bogus"},
       {},
       Usage{"Option 'exact' does not take an argument"},
       {}},
      {"leftmost_failure_wins_other_order",
       {"./checks", "--bogus", "--exact=1"},
       {},
       Usage{"Unrecognized option: 'bogus'"},
       {}},
      {"flag_with_empty_inline_value",
       {"./checks", "--exact="},
       {},
       Usage{"Option 'exact' does not take an argument"},
       {}},
      {"short_flag_written_long_with_value",
       {"./checks", "--h=1"},
       {},
       Usage{"Option 'h' does not take an argument"},
       {}},
      {"value_missing_at_the_end",
       {"./checks", "--exact", "--test-threads"},
       {},
       Usage{"Argument to option 'test-threads' missing"},
       {}},
      {"short_value_missing", {"./checks", "-Z"}, {}, Usage{"Argument to option 'Z' missing"}, {}},
      {"grouped_value_missing",
       {"./checks", "-qZ"},
       {},
       Usage{"Argument to option 'Z' missing"},
       {}},
      {"one_byte_long_value_missing",
       {"./checks", "--Z"},
       {},
       Usage{"Argument to option 'Z' missing"},
       {}},
      {"flag_twice",
       {"./checks", "--exact", "--exact"},
       {},
       Usage{"Option 'exact' given more than once"},
       {}},
      {"both_forms_count_together",
       {"./checks", "-q", "--quiet"},
       {},
       Usage{"Option 'quiet' given more than once"},
       {}},
      {"help_twice_is_not_help",
       {"./checks", "-h", "--help"},
       {},
       Usage{"Option 'help' given more than once"},
       {}},
      {"letter_repeated_in_a_group",
       {"./checks", "-qq"},
       {},
       Usage{"Option 'quiet' given more than once"},
       {}},
      {"short_only_option_named_by_letter",
       {"./checks", "-Zunstable-options", "-Z", "unstable-options"},
       kBootstrap,
       Usage{"Option 'Z' given more than once"},
       {}},
      {"value_option_twice",
       {"./checks", "--logfile", "a", "--logfile=b"},
       {},
       Usage{"Option 'logfile' given more than once"},
       {}},
      {"duplicates_found_in_table_order",
       {"./checks", "--quiet", "--quiet", "--include-ignored", "--include-ignored"},
       {},
       Usage{"Option 'include-ignored' given more than once"},
       {}},
      {"scan_failure_before_duplicate",
       {"./checks", "--exact", "--exact", "--bogus"},
       {},
       Usage{"Unrecognized option: 'bogus'"},
       {}},
      {"deprecated_capture_twice",
       {"./checks", "--nocapture", "--nocapture"},
       {},
       Usage{"Option 'nocapture' given more than once"},
       {}},

      // Help ends parsing before anything else is examined or read.
      {"help_short", {"./checks", "-h"}, {}, Help{}, {}},
      {"help_long", {"./checks", "--help"}, {}, Help{}, {}},
      {"help_one_byte_long", {"./checks", "--h"}, {}, Help{}, {}},
      {"help_in_a_group", {"./checks", "-qh"}, {}, Help{}, {}},
      {"help_hides_closed_gate",
       {"./checks", "--help", "--shuffle", "--format=json"},
       {},
       Help{},
       {}},
      {"help_hides_bad_values_and_env",
       {"./checks", "--test-threads=0", "-Z", "nope", "--report-time", "-h"},
       {{"QUORC_BOOTSTRAP", "1"}, {"QUOR_TEST_TIME_UNIT", "x"}, {"QUOR_TEST_NOCAPTURE", "1"}},
       Help{},
       {}},

      // The gate.
      {"json_needs_the_gate",
       {"./checks", "--format", "json"},
       {},
       Usage{kGateJson},
       kNoCaptureRead},
      {"junit_needs_the_gate",
       {"./checks", "--format=junit"},
       {},
       Usage{kGateJunit},
       kNoCaptureRead},
      {"gate_needs_bootstrap",
       {"./checks", "-Z", "unstable-options", "--format", "json"},
       {},
       Usage{"the option `Z` is only accepted on the nightly compiler"},
       {"QUORC_BOOTSTRAP"}},
      {"bootstrap_zero_counts_as_set",
       {"./checks", "-Z", "unstable-options", "--format", "json"},
       {{"QUORC_BOOTSTRAP", "0"}},
       Want{[](RunOptions& o) { o.format = ReportFormat::Json; }},
       kGateReads},
      {"bootstrap_empty_counts_as_set",
       {"./checks", "--format=junit", "-Zunstable-options"},
       {{"QUORC_BOOTSTRAP", ""}},
       Want{[](RunOptions& o) { o.format = ReportFormat::Junit; }},
       kGateReads},
      {"bootstrap_not_valid_text_is_not_set",
       {"./checks", "-Zunstable-options"},
       {{"QUORC_BOOTSTRAP", "\xff"}},
       Usage{"the option `Z` is only accepted on the nightly compiler"},
       {"QUORC_BOOTSTRAP"}},
      {"wrong_gate_value",
       {"./checks", "-Zstable"},
       kBootstrap,
       Usage{"Unrecognized option to `Z`"},
       {"QUORC_BOOTSTRAP"}},
      {"gate_value_with_equals_sign",
       {"./checks", "-Z=unstable-options"},
       kBootstrap,
       Usage{"Unrecognized option to `Z`"},
       {"QUORC_BOOTSTRAP"}},
      {"gate_value_case_matters",
       {"./checks", "-Z", "Unstable-Options"},
       kBootstrap,
       Usage{"Unrecognized option to `Z`"},
       {"QUORC_BOOTSTRAP"}},
      {"bootstrap_checked_before_gate_value",
       {"./checks", "-Z", "bad"},
       {},
       Usage{"the option `Z` is only accepted on the nightly compiler"},
       {"QUORC_BOOTSTRAP"}},
      {"gate_one_byte_long_form",
       {"./checks", "--Z=unstable-options", "--shuffle"},
       kBootstrap,
       Want{[](RunOptions& o) { o.shuffle = true; }},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE_SEED", "QUOR_TEST_NOCAPTURE"}},
      {"gate_position_does_not_matter",
       {"./checks", "--fail-fast", "--force-run-in-process", "--exclude-should-panic", "-qZ",
        "unstable-options"},
       kBootstrap,
       Want{[](RunOptions& o) {
         // The three gated flags stand before -Z on this command line and are accepted all the
         // same. The gate therefore has to be judged after the whole line is scanned, not while
         // each flag is met.
         o.fail_fast = true;
         o.force_run_in_process = true;
         o.exclude_should_panic = true;
         // Comes from the q in "-qZ". Z is the last letter of the group, so it takes its value
         // from the next argument, unstable-options.
         o.format = ReportFormat::Terse;
       }},
       kGateReads},
      {"gate_closed_force_run_in_process",
       {"./checks", "--force-run-in-process"},
       {},
       Usage{kGateForceRun},
       {}},
      {"gate_closed_exclude_should_panic",
       {"./checks", "--exclude-should-panic"},
       {},
       Usage{kGateExcludeShouldPanic},
       {}},
      {"gate_closed_fail_fast", {"./checks", "--fail-fast"}, {}, Usage{kGateFailFast}, {}},
      {"gate_closed_report_time", {"./checks", "--report-time"}, {}, Usage{kGateReportTime}, {}},
      {"gate_closed_ensure_time", {"./checks", "--ensure-time"}, {}, Usage{kGateEnsureTime}, {}},
      {"gate_closed_shuffle", {"./checks", "--shuffle"}, {}, Usage{kGateShuffle}, {}},
      {"gate_closed_shuffle_seed",
       {"./checks", "--shuffle-seed", "1"},
       {},
       Usage{kGateShuffleSeed},
       {}},
      {"gated_flags_in_step_order",
       {"./checks", "--ensure-time", "--force-run-in-process"},
       {},
       Usage{kGateForceRun},
       {}},
      {"gated_flags_before_shuffle",
       {"./checks", "--shuffle", "--fail-fast"},
       {},
       Usage{kGateFailFast},
       {}},
      {"shuffle_before_seed",
       {"./checks", "--shuffle-seed", "1", "--shuffle"},
       {},
       Usage{kGateShuffle},
       {}},
      {"seed_gate_before_format_gate",
       {"./checks", "--format", "json", "--shuffle-seed", "x"},
       {},
       Usage{kGateShuffleSeed},
       {}},
      {"closed_gate_reads_no_shuffle_variables",
       {"./checks"},
       {{"QUOR_TEST_SHUFFLE", "1"}, {"QUOR_TEST_SHUFFLE_SEED", "abc"}},
       Want{no_change},
       kNoCaptureRead},

      // Timing and its variables.
      {"report_time_defaults",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       kBootstrap,
       Want{[](RunOptions& o) { o.time = TimeOptions{}; }},
       kTimedGateReads},
      {"ensure_time_is_an_error_on_excess",
       {"./checks", "-Z", "unstable-options", "--ensure-time"},
       kBootstrap,
       Want{[](RunOptions& o) {
         // No timing variable is set, so the three threshold pairs keep the defaults of
         // TimeOptions.
         o.time = TimeOptions{};
         // The sole difference from --report-time, whose row expects the same thresholds with this
         // flag left at its default.
         o.time->error_on_excess = true;
       }},
       kTimedGateReads},
      {"time_from_all_three_variables",
       {"./checks", "-Z", "unstable-options", "--report-time", "--ensure-time"},
       with(with(with(kBootstrap, "QUOR_TEST_TIME_UNIT", "100,100"), "QUOR_TEST_TIME_INTEGRATION",
                 "+1,+2"),
            "QUOR_TEST_TIME_DOCTEST", "500,2000"),
       Want{[](RunOptions& o) {
         // Giving both timing flags is allowed, and the result still treats excess as an error.
         // The pairs are unit, integration and doc, in that order. "100,100" shows that a warn
         // time equal to the critical time passes, and "+1,+2" that a leading plus sign is
         // accepted.
         o.time = TimeOptions{true, ms(100, 100), ms(1, 2), ms(500, 2000)};
       }},
       kTimedGateReads},
      {"time_largest_milliseconds",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_DOCTEST", "0,18446744073709551615"),
       Want{[](RunOptions& o) {
         // Starts from the defaults because one variable is set; the unit and integration pairs
         // must stay untouched.
         o.time = TimeOptions{};
         // The upper value is 2^64 - 1, the largest that 64 bits hold, and equals
         // 18446744073709551 seconds plus 615 milliseconds. One more, 18446744073709551616, is
         // rejected in the row time_doctest_too_large.
         o.time->doc = ms(0, 18446744073709551615u);
       }},
       kTimedGateReads},
      {"time_warn_above_critical",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", "200,100"),
       Fatal{"Test execution warn time should be less or equal to the critical time"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT"}},
      {"time_without_comma",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", "100"),
       Fatal{"Duration variable QUOR_TEST_TIME_UNIT expected to have 2 numbers separated by "
             "comma, but got 100"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT"}},
      {"time_second_comma_fails_second_part",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", "1,2,3"),
       Fatal{"Duration value in variable QUOR_TEST_TIME_UNIT is expected to be a number, but got "
             "2,3"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT"}},
      {"time_first_part_checked_first",
       {"./checks", "-Z", "unstable-options", "--ensure-time"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", " 1,x"),
       Fatal{"Duration value in variable QUOR_TEST_TIME_UNIT is expected to be a number, but got "
             " 1"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT"}},
      {"time_empty_parts",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", ","),
       Fatal{"Duration value in variable QUOR_TEST_TIME_UNIT is expected to be a number, but got "},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT"}},
      {"time_integration_stops_before_doctest",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       with(with(with(kBootstrap, "QUOR_TEST_TIME_UNIT", "1,2"), "QUOR_TEST_TIME_INTEGRATION",
                 "-1,2"),
            "QUOR_TEST_TIME_DOCTEST", "bad"),
       Fatal{"Duration value in variable QUOR_TEST_TIME_INTEGRATION is expected to be a number, "
             "but got -1"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT", "QUOR_TEST_TIME_INTEGRATION"}},
      {"time_doctest_too_large",
       {"./checks", "-Z", "unstable-options", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_DOCTEST", "18446744073709551616,1"),
       Fatal{"Duration value in variable QUOR_TEST_TIME_DOCTEST is expected to be a number, but "
             "got 18446744073709551616"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT", "QUOR_TEST_TIME_INTEGRATION",
        "QUOR_TEST_TIME_DOCTEST"}},
      {"time_variables_unread_without_timing",
       {"./checks", "-Z", "unstable-options"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", "bad"),
       Want{no_change},
       kGateReads},
      {"time_variables_unread_with_gate_closed",
       {"./checks", "--report-time"},
       {{"QUOR_TEST_TIME_UNIT", "bad"}},
       Usage{kGateReportTime},
       {}},

      // Shuffle and its seed.
      {"shuffle_from_variable",
       {"./checks", "-Z", "unstable-options"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE", "1"),
       Want{[](RunOptions& o) { o.shuffle = true; }},
       kGateReads},
      {"shuffle_variable_empty_counts",
       {"./checks", "-Z", "unstable-options"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE", ""),
       Want{[](RunOptions& o) { o.shuffle = true; }},
       kGateReads},
      {"shuffle_variable_zero_is_off",
       {"./checks", "-Z", "unstable-options"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE", "0"),
       Want{no_change},
       kGateReads},
      {"shuffle_flag_wins_over_variable",
       {"./checks", "-Z", "unstable-options", "--shuffle"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE", "0"),
       Want{[](RunOptions& o) { o.shuffle = true; }},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE_SEED", "QUOR_TEST_NOCAPTURE"}},
      {"seed_zero_without_shuffle",
       {"./checks", "-Z", "unstable-options", "--shuffle-seed", "0"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE_SEED", "abc"),
       Want{[](RunOptions& o) { o.shuffle_seed = 0; }},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE", "QUOR_TEST_NOCAPTURE"}},
      {"seed_with_plus_sign",
       {"./checks", "-Zunstable-options", "--shuffle-seed=+42"},
       kBootstrap,
       Want{[](RunOptions& o) { o.shuffle_seed = 42; }},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE", "QUOR_TEST_NOCAPTURE"}},
      {"seed_largest",
       {"./checks", "-Zunstable-options", "--shuffle-seed=18446744073709551615"},
       kBootstrap,
       Want{[](RunOptions& o) { o.shuffle_seed = 18446744073709551615u; }},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE", "QUOR_TEST_NOCAPTURE"}},
      {"seed_too_large",
       {"./checks", "-Zunstable-options", "--shuffle-seed=18446744073709551616"},
       kBootstrap,
       Usage{"argument for --shuffle-seed must be a number (error: number too large to fit in "
             "target type)"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE"}},
      {"seed_empty",
       {"./checks", "-Zunstable-options", "--shuffle-seed="},
       kBootstrap,
       Usage{"argument for --shuffle-seed must be a number (error: cannot parse integer from "
             "empty string)"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE"}},
      {"seed_negative",
       {"./checks", "-Zunstable-options", "--shuffle-seed", "-1"},
       kBootstrap,
       Usage{"argument for --shuffle-seed must be a number (error: invalid digit found in "
             "string)"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE"}},
      {"seed_lone_plus",
       {"./checks", "-Zunstable-options", "--shuffle-seed", "+"},
       kBootstrap,
       Usage{"argument for --shuffle-seed must be a number (error: invalid digit found in "
             "string)"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE"}},
      {"seed_from_variable",
       {"./checks", "-Z", "unstable-options"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE_SEED", "+7"),
       Want{[](RunOptions& o) { o.shuffle_seed = 7; }},
       kGateReads},
      {"seed_variable_malformed",
       {"./checks", "-Z", "unstable-options"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE_SEED", "abc"),
       Fatal{"QUOR_TEST_SHUFFLE_SEED is `abc`, should be a number."},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE", "QUOR_TEST_SHUFFLE_SEED"}},
      {"seed_variable_empty",
       {"./checks", "-Z", "unstable-options", "--shuffle"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE_SEED", ""),
       Fatal{"QUOR_TEST_SHUFFLE_SEED is ``, should be a number."},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE_SEED"}},
      {"seed_variable_too_large",
       {"./checks", "-Z", "unstable-options"},
       with(kBootstrap, "QUOR_TEST_SHUFFLE_SEED", "18446744073709551616"),
       Fatal{"QUOR_TEST_SHUFFLE_SEED is `18446744073709551616`, should be a number."},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_SHUFFLE", "QUOR_TEST_SHUFFLE_SEED"}},

      // Plain flags.
      {"bench_alone_skips_checks",
       {"./checks", "--bench"},
       {},
       Want{
           [](RunOptions& o) {
             // --bench does two things when it stands alone: it turns benchmarks on and checks
             // off. With --test beside it, as in the next row, the checks setting stays at its
             // default.
             o.run_benchmarks = true;
             o.run_checks = false;
           }},
       kNoCaptureRead},
      {"bench_with_test_runs_both",
       {"./checks", "--test", "--bench"},
       {},
       Want{[](RunOptions& o) { o.run_benchmarks = true; }},
       kNoCaptureRead},
      {"test_alone", {"./checks", "--test"}, {}, Want{no_change}, kNoCaptureRead},
      {"list_exact_show_output",
       {"./checks", "--list", "--exact", "--show-output"},
       {},
       Want{[](RunOptions& o) {
         // --list does not cut parsing short as --help does: the other two flags still take effect
         // and the capture variable is still read.
         o.list = true;
         o.exact = true;
         o.show_output = true;
       }},
       kNoCaptureRead},
      {"include_ignored",
       {"./checks", "--include-ignored"},
       {},
       Want{[](RunOptions& o) { o.ignored_mode = IgnoredMode::Include; }},
       kNoCaptureRead},
      {"only_ignored",
       {"./checks", "--ignored"},
       {},
       Want{[](RunOptions& o) { o.ignored_mode = IgnoredMode::Only; }},
       kNoCaptureRead},
      {"ignored_modes_exclusive",
       {"./checks", "--include-ignored", "--ignored"},
       {},
       Usage{"the options --include-ignored and --ignored are mutually exclusive"},
       {}},
      {"exclusion_only_after_gated_flags",
       {"./checks", "--include-ignored", "--ignored", "--fail-fast"},
       {},
       Usage{kGateFailFast},
       {}},

      // Capture.
      {"no_capture_flag_reads_nothing",
       {"./checks", "--no-capture"},
       {{"QUOR_TEST_NOCAPTURE", "0"}},
       Want{[](RunOptions& o) { o.no_capture = true; }},
       {}},
      {"deprecated_no_capture_flag",
       {"./checks", "--nocapture"},
       {{"QUOR_TEST_NOCAPTURE", "0"}},
       Want{[](RunOptions& o) { o.no_capture = true; }},
       {}},
      {"both_capture_flags",
       {"./checks", "--nocapture", "--no-capture"},
       {},
       Want{[](RunOptions& o) { o.no_capture = true; }},
       {}},
      {"no_capture_variable_zero_keeps_capture",
       {"./checks"},
       {{"QUOR_TEST_NOCAPTURE", "0"}},
       Want{no_change},
       kNoCaptureRead},
      {"no_capture_variable_empty",
       {"./checks"},
       {{"QUOR_TEST_NOCAPTURE", ""}},
       Want{[](RunOptions& o) { o.no_capture = true; }},
       kNoCaptureRead},
      {"no_capture_variable_false_is_a_value",
       {"./checks"},
       {{"QUOR_TEST_NOCAPTURE", "false"}},
       Want{[](RunOptions& o) { o.no_capture = true; }},
       kNoCaptureRead},

      // Thread count.
      {"threads_next_argument",
       {"./checks", "--test-threads", "8"},
       {},
       Want{[](RunOptions& o) { o.thread_count = 8; }},
       kNoCaptureRead},
      {"threads_plus_sign",
       {"./checks", "--test-threads=+4"},
       {},
       Want{[](RunOptions& o) { o.thread_count = 4; }},
       kNoCaptureRead},
      {"threads_largest",
       {"./checks", "--test-threads=18446744073709551615"},
       {},
       Want{[](RunOptions& o) { o.thread_count = 18446744073709551615u; }},
       kNoCaptureRead},
      {"threads_zero",
       {"./checks", "--test-threads=0"},
       {},
       Usage{"argument for --test-threads must not be 0"},
       kNoCaptureRead},
      {"threads_zero_with_leading_zeros",
       {"./checks", "--test-threads=+00"},
       {},
       Usage{"argument for --test-threads must not be 0"},
       kNoCaptureRead},
      {"threads_negative",
       {"./checks", "--test-threads=-1"},
       {},
       Usage{"argument for --test-threads must be a number > 0 (error: invalid digit found in "
             "string)"},
       kNoCaptureRead},
      {"threads_word",
       {"./checks", "--test-threads=four"},
       {},
       Usage{"argument for --test-threads must be a number > 0 (error: invalid digit found in "
             "string)"},
       kNoCaptureRead},
      {"threads_with_space",
       {"./checks", "--test-threads", " 4"},
       {},
       Usage{"argument for --test-threads must be a number > 0 (error: invalid digit found in "
             "string)"},
       kNoCaptureRead},
      {"threads_empty",
       {"./checks", "--test-threads="},
       {},
       Usage{"argument for --test-threads must be a number > 0 (error: cannot parse integer from "
             "empty string)"},
       kNoCaptureRead},
      {"threads_too_large",
       {"./checks", "--test-threads", "18446744073709551616"},
       {},
       Usage{"argument for --test-threads must be a number > 0 (error: number too large to fit "
             "in target type)"},
       kNoCaptureRead},
      {"threads_overflow_found_before_later_junk",
       {"./checks", "--test-threads", "99999999999999999999x"},
       {},
       Usage{"argument for --test-threads must be a number > 0 (error: number too large to fit "
             "in target type)"},
       kNoCaptureRead},

      // Colour and format.
      {"color_always",
       {"./checks", "--color", "always"},
       {},
       Want{[](RunOptions& o) { o.color = ColorChoice::Always; }},
       kNoCaptureRead},
      {"color_never",
       {"./checks", "--color=never"},
       {},
       Want{[](RunOptions& o) { o.color = ColorChoice::Never; }},
       kNoCaptureRead},
      {"color_auto", {"./checks", "--color=auto"}, {}, Want{no_change}, kNoCaptureRead},
      {"color_case_matters",
       {"./checks", "--color=ALWAYS"},
       {},
       Usage{"argument for --color must be auto, always, or never (was ALWAYS)"},
       kNoCaptureRead},
      {"color_empty",
       {"./checks", "--color="},
       {},
       Usage{"argument for --color must be auto, always, or never (was )"},
       kNoCaptureRead},
      {"quiet_gives_terse",
       {"./checks", "-q"},
       {},
       Want{[](RunOptions& o) { o.format = ReportFormat::Terse; }},
       kNoCaptureRead},
      {"explicit_format_wins_over_quiet",
       {"./checks", "-q", "--format", "pretty"},
       {},
       Want{no_change},
       kNoCaptureRead},
      {"format_terse",
       {"./checks", "--format=terse"},
       {},
       Want{[](RunOptions& o) { o.format = ReportFormat::Terse; }},
       kNoCaptureRead},
      {"format_case_matters",
       {"./checks", "--format=Pretty"},
       {},
       Usage{"argument for --format must be pretty, terse, json or junit (was Pretty)"},
       kNoCaptureRead},
      {"format_unknown_value_with_spaces",
       {"./checks", "--format", "json "},
       {},
       Usage{"argument for --format must be pretty, terse, json or junit (was json )"},
       kNoCaptureRead},
      {"quiet_does_not_open_json",
       {"./checks", "--quiet", "--format=json"},
       {},
       Usage{kGateJson},
       kNoCaptureRead},

      // Only the first problem is reported, in step order.
      {"exclusion_before_threads",
       {"./checks", "--ignored", "--include-ignored", "--test-threads=0"},
       {},
       Usage{"the options --include-ignored and --ignored are mutually exclusive"},
       {}},
      {"threads_before_color_and_format",
       {"./checks", "--format=y", "--color=x", "--test-threads=0"},
       {},
       Usage{"argument for --test-threads must not be 0"},
       kNoCaptureRead},
      {"color_before_format",
       {"./checks", "--format=y", "--color=x"},
       {},
       Usage{"argument for --color must be auto, always, or never (was x)"},
       kNoCaptureRead},
      {"time_variables_before_seed",
       {"./checks", "-Z", "unstable-options", "--shuffle-seed", "x", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", "9,1"),
       Fatal{"Test execution warn time should be less or equal to the critical time"},
       {"QUORC_BOOTSTRAP", "QUOR_TEST_TIME_UNIT"}},
      {"gate_before_time_variables",
       {"./checks", "-Z", "bad", "--report-time"},
       with(kBootstrap, "QUOR_TEST_TIME_UNIT", "9,1"),
       Usage{"Unrecognized option to `Z`"},
       {"QUORC_BOOTSTRAP"}},
  };
  return cases;
}

// Runs the rows one by one and names the current one in any failure. The EXPECT checks let the
// loop go on, but a failed ASSERT leaves the test body, so a wrong kind of outcome also hides the
// results of the rows after it.
TEST(ParseRunOptions, Cases) {
  for (const ParseCase& c : parse_cases()) {
    SCOPED_TRACE(c.name);
    // A new environment for each row keeps one row's reads out of the next row's list. It is a
    // named object so that the reads can be queried after parsing.
    RecordingEnv env(c.env);
    const ParseOutcome outcome = parse_run_options(c.args, env);
    // Checked before the outcome, so that the reads are still reported when one of the ASSERT
    // lines below ends the test.
    EXPECT_EQ(env.reads(), c.reads);

    // The alternative held by want selects the branch, and each branch then demands the matching
    // alternative of the outcome. The last branch handles Help without testing for it, so a new
    // alternative in Want needs a branch of its own before it.
    if (const Edit* edit = std::get_if<Edit>(&c.want)) {
      // Starts from a default RunOptions, so a row states just what differs and the comparison
      // also catches fields that changed without being asked to.
      RunOptions expected;
      (*edit)(expected);
      const RunOptions* got = std::get_if<RunOptions>(&outcome);
      // Must be an ASSERT because the pointer is dereferenced next. The index printed is the
      // position of the alternative that was actually returned, which tells what came back instead
      // of options.
      ASSERT_NE(got, nullptr) << "outcome index " << outcome.index();
      // A mismatch is printed through PrintTo above. If RunOptions gains a field, add it there
      // too, or two unequal records can look identical in the failure output.
      EXPECT_EQ(*got, expected);
    } else if (const Usage* usage = std::get_if<Usage>(&c.want)) {
      const UsageError* got = std::get_if<UsageError>(&outcome);
      ASSERT_NE(got, nullptr) << "outcome index " << outcome.index();
      // The full text is compared, so rewording a message in the parser means updating its rows
      // here as well.
      EXPECT_EQ(got->message, usage->message);
    } else if (const Fatal* fatal = std::get_if<Fatal>(&c.want)) {
      // Besides the message, this branch checks the recorded position. The file name must match
      // the relative path below character for character, so it depends on how that source file's
      // path is spelled in the build.
      const FatalError* got = std::get_if<FatalError>(&outcome);
      ASSERT_NE(got, nullptr) << "outcome index " << outcome.index();
      EXPECT_EQ(got->message, fatal->message);
      // The notice names the place in the runner where parsing stopped.
      EXPECT_STREQ(got->where.file_name(), "runner/options/options.cpp");
      // Requires that some line was recorded without fixing which one, so code can move within
      // options.cpp without breaking these rows.
      EXPECT_GT(got->where.line(), 0u);
    } else {
      const HelpRequested* got = std::get_if<HelpRequested>(&outcome);
      ASSERT_NE(got, nullptr) << "outcome index " << outcome.index();
      // The program name appears as given, or as nothing when the argument list is empty; that
      // guard keeps args[0] from being read out of an empty vector. The closing newline makes the
      // check cover the entire first line, so nothing may follow the filters part.
      const std::string usage_line =
          "Usage: " + (c.args.empty() ? std::string() : c.args[0]) + " [OPTIONS] [FILTERS...]\n";
      // Compares the first line alone, since the rest of the help text is checked against the
      // approved file in help_test.cpp. If the text is shorter than the usage line, substr returns
      // what there is and the comparison fails cleanly.
      EXPECT_EQ(got->text.substr(0, usage_line.size()), usage_line);
    }
  }
}

// The deprecation notice is tested apart from parsing: rows that use --logfile expect a log path
// in the options and nothing about a warning.
TEST(LogfileWarning, Text) {
  EXPECT_EQ(logfile_warning(), "warning: `--logfile` is deprecated");
}

}  // namespace
}  // namespace runner::options
