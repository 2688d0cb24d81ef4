// Colour through a fake terminal entry: the exact escape bytes around each
// coloured word, exec-time colours at the thresholds, reset rules, flushes,
// and expansion failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "runner/report/console_out.hpp"
#include "runner/term/terminfo.hpp"
#include "tests/report/console/scenarios.hpp"
#include "tests/support/outputs.hpp"

namespace runner::testing {
namespace {

// Plays short scripts of runner calls into console sinks over made-up terminal entries and
// compares the bytes written with exact strings. The case tables pair a capability builder with a
// script and the wanted text; run_case() builds the ConsoleOut, the sink and a FakeRunner on top
// of each other and hands back the first error. The entry built here is the base that the other
// builders copy and alter: its "setaf" prints parameter 1 as a number, so colour 2 gives
// "\x1b[32m" (green), and "sgr0" is the reset. The tests that need thresholds call the sink
// directly, and one compares a real terminfo entry with tput.
term::TerminalCaps fake_caps() {
  term::TerminalCaps caps;
  caps.names = {"fake"};
  caps.numbers["colors"] = 8;
  caps.strings["setaf"] = "\x1b[3%p1%dm";
  caps.strings["setab"] = "\x1b[4%p1%dm";
  caps.strings["sgr0"] = "\x1b[0m";
  return caps;
}

std::optional<term::TerminalCaps> eight_colours() {
  return fake_caps();
}
std::optional<term::TerminalCaps> no_entry() {
  return std::nullopt;
}
// Without "setab" the entry counts as having no colours, although "setaf" and "colors" are still
// there. The word is then written bare, but the reset still follows it: "ok\x1b[0m".
std::optional<term::TerminalCaps> without_setab() {
  term::TerminalCaps caps = fake_caps();
  caps.strings.erase("setab");
  return caps;
}
// A colour index has to be below the colour count. With a count of 2, green (2) is left out while
// red (1) is still written, so pass and fail look different on this entry.
std::optional<term::TerminalCaps> two_colours() {
  term::TerminalCaps caps = fake_caps();
  caps.numbers["colors"] = 2;
  return caps;
}
// Leaves two candidates for the reset once "sgr0" is gone; the wanted "\x1b[m" shows that "sgr" is
// tried before "op".
std::optional<term::TerminalCaps> reset_by_sgr() {
  term::TerminalCaps caps = fake_caps();
  caps.strings.erase("sgr0");
  caps.strings["sgr"] = "\x1b[m";
  caps.strings["op"] = "\x1b[39;49m";
  return caps;
}
std::optional<term::TerminalCaps> reset_by_op() {
  term::TerminalCaps caps = fake_caps();
  caps.strings.erase("sgr0");
  caps.strings["op"] = "\x1b[39;49m";
  return caps;
}
// Holds both "sgr0" and "op" with different bytes, so the output tells which one was picked:
// "sgr0" wins.
std::optional<term::TerminalCaps> sgr0_before_op() {
  term::TerminalCaps caps = fake_caps();
  caps.strings["op"] = "\x1b[39;49m";
  return caps;
}
// With none of the reset strings present, the word is still coloured and nothing is written after
// it; this is no error.
std::optional<term::TerminalCaps> no_reset() {
  term::TerminalCaps caps = fake_caps();
  caps.strings.erase("sgr0");
  return caps;
}

// The table's scripts send a result without a start, yet the wanted text holds "test t::a ... ";
// the cases pass multithreaded as true, where the result itself brings the name.
report::ConsoleConfig colour(bool multithreaded) {
  report::ConsoleConfig c;
  c.colour = true;
  c.multithreaded = multithreaded;
  return c;
}

// Leaves the colour field at its default, with which no escapes are expected even on an entry that
// offers them.
report::ConsoleConfig colour_off() {
  report::ConsoleConfig c;
  c.multithreaded = true;
  return c;
}

struct ColourCase {
  std::string_view name;
  Format format;
  report::ConsoleConfig config;
  // A function rather than a value, so that each run gets a fresh entry it can move from; nullopt
  // selects the plain form of ConsoleOut.
  std::optional<term::TerminalCaps> (*caps)();
  void (*script)(FakeRunner&);
  std::string_view want;
};

void pass(FakeRunner& r) {
  r.result(check("t::a"), CheckOutcome::ok());
}
void fail(FakeRunner& r) {
  r.result(check("t::a"), CheckOutcome::failed());
}
void fail_with_message(FakeRunner& r) {
  r.result(check("t::a"), CheckOutcome::failed_with("message"));
}
void time_limit(FakeRunner& r) {
  r.result(check("t::a"), CheckOutcome::time_limit_exceeded());
}
void ignore(FakeRunner& r) {
  r.result(check("t::a"), CheckOutcome::ignored());
}
void ignore_with_message(FakeRunner& r) {
  CheckDesc desc = check("t::a");
  desc.ignore = true;
  // The reason is taken from the description, not from the outcome, which carries no text here.
  desc.ignore_message = "why";
  r.result(desc, CheckOutcome::ignored());
}
void measure(FakeRunner& r) {
  r.result(check("b::x"), CheckOutcome::measured({5.25, 0, 0, 0}));
}
// With no results sent, the summary shows zero counts and the verdict ok; its "0.01s" comes from
// the 10 ms that finish() uses by default.
void finish_ok(FakeRunner& r) {
  r.finish();
}
void fail_then_finish(FakeRunner& r) {
  // FakeRunner's accounting of this result is what gives the summary its "1 failed" and the name
  // in the failures list.
  r.result(check("t::a"), CheckOutcome::failed());
  r.finish();
}

// Each wanted string is the whole output of its script, so a stray reset or a missing newline
// fails the case too. The entries from "no_colours_still_resets" on vary the capabilities, those
// before it mostly the script.
const ColourCase kColourCases[] = {
    {"pretty_ok", Format::Pretty, colour(true), eight_colours, pass,
     "test t::a ... \x1b[32mok\x1b[0m\n"},
    {"pretty_failed", Format::Pretty, colour(true), eight_colours, fail,
     "test t::a ... \x1b[31mFAILED\x1b[0m\n"},
    {"pretty_failed_with_message", Format::Pretty, colour(true), eight_colours, fail_with_message,
     "test t::a ... \x1b[31mFAILED\x1b[0m\n"},
    {"pretty_time_limit", Format::Pretty, colour(true), eight_colours, time_limit,
     "test t::a ... \x1b[31mFAILED (time limit exceeded)\x1b[0m\n"},
    {"pretty_ignored", Format::Pretty, colour(true), eight_colours, ignore,
     "test t::a ... \x1b[33mignored\x1b[0m\n"},
    {"pretty_ignored_with_message", Format::Pretty, colour(true), eight_colours,
     ignore_with_message, "test t::a ... \x1b[33mignored, why\x1b[0m\n"},
    {"pretty_bench", Format::Pretty, colour(true), eight_colours, measure,
     "test b::x ... \x1b[36mbench\x1b[0m:           5.25 ns/iter (+/- 0.00)\n"},
    {"pretty_summary_ok", Format::Pretty, colour(true), eight_colours, finish_ok,
     "\ntest result: \x1b[32mok\x1b[0m. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered "
     "out; finished in 0.01s\n\n"},
    {"terse_dot", Format::Terse, colour(true), eight_colours, pass, "\x1b[32m.\x1b[0m"},
    {"terse_ignored", Format::Terse, colour(true), eight_colours, ignore, "\x1b[33mi\x1b[0m"},
    {"terse_failure_and_summary", Format::Terse, colour(true), eight_colours, fail_then_finish,
     "t::a --- \x1b[31mFAILED\x1b[0m\n\nfailures:\n\nfailures:\n    t::a\n\ntest result: "
     "\x1b[31mFAILED\x1b[0m. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
     "finished in 0.01s\n\n"},
    {"terse_bench", Format::Terse, colour(true), eight_colours, measure,
     "test b::x ... \x1b[36mbench\x1b[0m:           5.25 ns/iter (+/- 0.00)\n"},
    {"colour_off_in_terminal_form", Format::Pretty, colour_off(), eight_colours, pass,
     "test t::a ... ok\n"},
    {"colour_on_in_plain_form", Format::Pretty, colour(true), no_entry, pass, "test t::a ... ok\n"},
    {"terse_colour_on_in_plain_form", Format::Terse, colour(true), no_entry, pass, "."},
    {"no_colours_still_resets", Format::Pretty, colour(true), without_setab, pass,
     "test t::a ... ok\x1b[0m\n"},
    {"index_at_colour_count_still_resets", Format::Pretty, colour(true), two_colours, pass,
     "test t::a ... ok\x1b[0m\n"},
    {"index_below_colour_count", Format::Pretty, colour(true), two_colours, fail,
     "test t::a ... \x1b[31mFAILED\x1b[0m\n"},
    {"reset_by_sgr_before_op", Format::Pretty, colour(true), reset_by_sgr, pass,
     "test t::a ... \x1b[32mok\x1b[m\n"},
    {"reset_by_op", Format::Pretty, colour(true), reset_by_op, pass,
     "test t::a ... \x1b[32mok\x1b[39;49m\n"},
    {"reset_by_sgr0_first", Format::Pretty, colour(true), sgr0_before_op, pass,
     "test t::a ... \x1b[32mok\x1b[0m\n"},
    {"no_reset_capability", Format::Pretty, colour(true), no_reset, pass,
     "test t::a ... \x1b[32mok\n"},
};

// Takes the entry by value, because it is moved into the ConsoleOut. The output has to outlive the
// call; the error is optional and is the first one that the sink returned.
void run_case(Format format, const report::ConsoleConfig& config,
              std::optional<term::TerminalCaps> caps, void (*script)(FakeRunner&), Output& output,
              std::error_code* error = nullptr) {
  // An optional lets either constructor be chosen at run time while the object stays in one place.
  // It is declared before the sink and the runner, which use it through references and so must be
  // destroyed first.
  std::optional<report::ConsoleOut> out;
  if (caps) {
    out.emplace(output, std::move(*caps));
  } else {
    out.emplace(output);
  }
  const auto sink = make_sink(format, *out, config);
  FakeRunner runner(*sink);
  script(runner);
  if (error != nullptr) {
    *error = runner.error();
  }
}

TEST(Colour, EscapeBytes) {
  for (const ColourCase& c : kColourCases) {
    SCOPED_TRACE(c.name);
    StringOutput output;
    std::error_code error;
    run_case(c.format, c.config, c.caps(), c.script, output, &error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(output.text(), c.want);
  }
}

// One execution time at or near a limit. The time is compared unrounded but printed with three
// decimals, so 99,999,999 ns shows as "<0.100s>" and is still yellow, while 100,000,000 ns shows
// the same text in red.
struct TimeCase {
  std::string_view name;
  CheckKind kind;
  Duration time;
  // Includes the space before "<", which lies inside the coloured piece, after the escape.
  std::string_view want;  // what follows the outcome word
};

constexpr std::string_view kRed = "\x1b[31m";
const TimeCase kTimeCases[] = {
    // Unit: warn 50 ms, critical 100 ms (the defaults).
    {"unit_at_critical", CheckKind::Unit, {0, 100'000'000}, "\x1b[31m <0.100s>\x1b[0m"},
    {"unit_1ns_below_critical", CheckKind::Unit, {0, 99'999'999}, "\x1b[33m <0.100s>\x1b[0m"},
    {"unit_at_warn", CheckKind::Unit, {0, 50'000'000}, "\x1b[33m <0.050s>\x1b[0m"},
    {"unit_1ns_below_warn", CheckKind::Unit, {0, 49'999'999}, " <0.050s>"},
    {"unit_above_critical", CheckKind::Unit, {3, 0}, "\x1b[31m <3.000s>\x1b[0m"},
    // Integration: warn 1 s, critical 2 s; doc: warn 3 s, critical 4 s.
    {"integration_at_critical", CheckKind::Integration, {2, 0}, "\x1b[31m <2.000s>\x1b[0m"},
    {"integration_between", CheckKind::Integration, {1, 500'000'000}, "\x1b[33m <1.500s>\x1b[0m"},
    {"doc_below_warn", CheckKind::Doc, {2, 0}, " <2.000s>"},
    {"doc_at_warn", CheckKind::Doc, {3, 0}, "\x1b[33m <3.000s>\x1b[0m"},
    {"doc_1ns_below_critical", CheckKind::Doc, {3, 999'999'999}, "\x1b[33m <4.000s>\x1b[0m"},
    {"doc_at_critical", CheckKind::Doc, {4, 0}, "\x1b[31m <4.000s>\x1b[0m"},
    // Unknown: fixed at 60 s and 120 s whatever the options say.
    {"unknown_at_critical", CheckKind::Unknown, {120, 0}, "\x1b[31m <120.000s>\x1b[0m"},
    {"unknown_1ns_below_critical",
     CheckKind::Unknown,
     {119, 999'999'999},
     "\x1b[33m <120.000s>\x1b[0m"},
    {"unknown_at_warn", CheckKind::Unknown, {60, 0}, "\x1b[33m <60.000s>\x1b[0m"},
    {"unknown_1ns_below_warn", CheckKind::Unknown, {59, 999'999'999}, " <60.000s>"},
    {"unknown_ignores_unit_limits", CheckKind::Unknown, {3, 0}, " <3.000s>"},
};

TEST(Colour, ExecTimeAgainstThresholds) {
  // Integration and doc get limits of their own, so a mix-up of kinds shows; 3 s, for example, is
  // red for a unit check, yellow for a doc check and plain for an unknown one.
  TimeOptions limits;
  limits.integration = {Duration{1, 0}, Duration{2, 0}};
  limits.doc = {Duration{3, 0}, Duration{4, 0}};
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    StringOutput output;
    report::ConsoleOut out(output, fake_caps());
    report::ConsoleConfig config = colour(true);
    config.thresholds = limits;
    const auto sink = report::make_pretty_sink(out, config);
    CheckDesc desc = check("t::a");
    desc.check_kind = c.kind;
    ASSERT_FALSE(sink->on_result(desc, CheckOutcome::ok(), c.time, {}, RunSummary{}));
    // The outcome word and the time are two separate coloured pieces, each with its own reset, so
    // a slow check still shows a green "ok".
    EXPECT_EQ(output.text(), "test t::a ... \x1b[32mok\x1b[0m" + std::string(c.want) + "\n");
  }
  // Colour off: the time is plain even at critical.
  StringOutput output;
  report::ConsoleOut out(output, fake_caps());
  // The entry still offers colours here, so the configuration alone is what keeps the escapes out.
  report::ConsoleConfig config = colour_off();
  config.thresholds = limits;
  const auto sink = report::make_pretty_sink(out, config);
  ASSERT_FALSE(sink->on_result(check("t::a"), CheckOutcome::ok(), Duration{5, 0}, {}, {}));
  EXPECT_EQ(output.text(), "test t::a ... ok <5.000s>\n");
  EXPECT_EQ(output.text().find(kRed), std::string::npos);
}

// Writes and flushes in the order they happen: "W(bytes)" and "F".
class TraceOutput final : public Output {
 public:
  // Keeps the bounds of each call visible, which a plain concatenation of the bytes would lose.
  std::error_code write(std::string_view bytes) override {
    trace_ += "W(";
    trace_ += bytes;
    trace_ += ")";
    return {};
  }
  std::error_code flush() override {
    trace_ += "F";
    return {};
  }
  const std::string& trace() const { return trace_; }

 private:
  std::string trace_;
};

TEST(Colour, EachPieceIsFlushed) {
  TraceOutput output;
  report::ConsoleOut out(output, fake_caps());
  report::ConsoleConfig config = colour(true);
  config.thresholds = TimeOptions{};
  const auto sink = report::make_pretty_sink(out, config);
  // 60 ms lies between the default limits of 50 and 100 ms, so the time is yellow and makes a
  // second coloured piece. Escape, word and reset are three writes with one flush after the reset,
  // so a reader does not see the colour left open between flushes.
  ASSERT_FALSE(sink->on_result(check("t::a"), CheckOutcome::ok(), Duration{0, 60'000'000}, {}, {}));
  EXPECT_EQ(output.trace(),
            "W(test t::a ... )F"
            "W(\x1b[32m)W(ok)W(\x1b[0m)F"
            "W(\x1b[33m)W( <0.060s>)W(\x1b[0m)F"
            "W(\n)F");
}

// "%p0" names no parameter, so the expansion is refused.
constexpr std::string_view kMalformed = "\x1b[3%p0%dm";

std::optional<term::TerminalCaps> bad_setaf() {
  term::TerminalCaps caps = fake_caps();
  caps.strings["setaf"] = std::string(kMalformed);
  return caps;
}
std::optional<term::TerminalCaps> bad_sgr0() {
  term::TerminalCaps caps = fake_caps();
  caps.strings["sgr0"] = std::string(kMalformed);
  return caps;
}
// Colour count 0: the bad "setaf" is never expanded.
std::optional<term::TerminalCaps> bad_setaf_unused() {
  // Erasing "setab" brings the colour count to 0 while the malformed string stays in the entry;
  // success then shows that expansion is attempted only for a colour that will be used.
  term::TerminalCaps caps = *bad_setaf();
  caps.strings.erase("setab");
  return caps;
}

struct ExpansionCase {
  std::string_view name;
  Format format;
  std::optional<term::TerminalCaps> (*caps)();
  void (*script)(FakeRunner&);
  bool fails;
  // What had been written when the expansion failed. A bad "setaf" stops before the word, a bad
  // "sgr0" after it, and in both cases the newline is missing.
  std::string_view written;
};
const ExpansionCase kExpansionCases[] = {
    {"pretty_setaf", Format::Pretty, bad_setaf, pass, true, "test t::a ... "},
    {"pretty_reset", Format::Pretty, bad_sgr0, pass, true, "test t::a ... \x1b[32mok"},
    {"terse_setaf", Format::Terse, bad_setaf, pass, true, ""},
    {"terse_failure_reset", Format::Terse, bad_sgr0, fail, true, "t::a --- \x1b[31mFAILED"},
    {"summary_setaf", Format::Pretty, bad_setaf, finish_ok, true, "\ntest result: "},
    {"setaf_not_needed", Format::Pretty, bad_setaf_unused, pass, false,
     "test t::a ... ok\x1b[0m\n"},
};

TEST(Colour, ExpansionFailureIsAnOutputError) {
  for (const ExpansionCase& c : kExpansionCases) {
    SCOPED_TRACE(c.name);
    StringOutput output;
    std::error_code error;
    run_case(c.format, colour(true), c.caps(), c.script, output, &error);
    if (c.fails) {
      // The refused expansion travels the same way as a failed write: the sink returns it and
      // FakeRunner keeps it.
      EXPECT_EQ(error, std::make_error_code(std::errc::invalid_argument));
    } else {
      EXPECT_FALSE(error) << error.message();
    }
    EXPECT_EQ(output.text(), c.written);
  }
}

// Returns the raw bytes that tput prints, or an empty string if the pipe cannot be opened. The
// arguments go through the shell unquoted, so "setaf 2" splits into the capability and its
// parameter.
std::string tput(std::string_view term, std::string_view args) {
  const std::string command = "tput -T " + std::string(term) + " " + std::string(args);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string bytes;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    // Appends by count, since the buffer has no terminating zero.
    bytes.append(buffer, n);
  }
  ::pclose(pipe);
  return bytes;
}

// A real entry from the system's database, with tput as the reference for
// the bytes around each word. (Entries whose strings carry padding delays
// are left out: tput applies those, the report writes them as expanded.)
TEST(Colour, RealEntryMatchesTput) {
  std::size_t found = 0;
  for (std::string_view name : {"xterm-256color", "xterm"}) {
    SCOPED_TRACE(name);
    term::TermEnv env;
    env.term = std::string(name);
    const std::optional<term::TerminalCaps> caps = term::lookup_terminal(env);
    if (!caps) {
      continue;  // not installed here
    }
    ++found;
    const std::string reset = tput(name, "sgr0");
    std::string want = "test t::a ... ";
    // Green is index 2, so the entry needs at least 3 colours before the report writes it; the
    // same rule as in the two-colour case.
    if (term::colour_count(*caps) > 2) {
      want += tput(name, "setaf 2");
      ASSERT_FALSE(want.empty());
    }
    want += "ok" + reset + "\n";
    StringOutput output;
    std::error_code error;
    run_case(Format::Pretty, colour(true), caps, pass, output, &error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(output.text(), want);
  }
  // With neither entry installed nothing was compared, so the test reports itself as skipped
  // instead of passed.
  if (found == 0) {
    GTEST_SKIP() << "no xterm entry in the terminfo database";
  }
}

// A failing output stops a coloured word at once and returns its error.
TEST(Colour, OutputErrorInsideColouredWord) {
  const std::string_view full = "test t::a ... \x1b[32mok\x1b[0m\n";
  // The text is 26 bytes long, so the limits 0 to 25 cut it inside the name, the escapes, the word
  // and before the newline. A limit of 26 would let everything through without an error.
  for (std::size_t limit = 0; limit < full.size(); ++limit) {
    SCOPED_TRACE(limit);
    StringOutput output(limit);
    std::error_code error;
    run_case(Format::Pretty, colour(true), fake_caps(), pass, output, &error);
    EXPECT_EQ(error, std::make_error_code(std::errc::no_space_on_device));
    // Asks for a prefix, not for exactly `limit` bytes; any byte written after the failed one
    // would break the match.
    EXPECT_EQ(full.substr(0, output.text().size()), output.text());
  }
}

}  // namespace
}  // namespace runner::testing
