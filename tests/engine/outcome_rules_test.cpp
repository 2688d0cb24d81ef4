// Deciding outcomes: should-panic in all its forms, the time limit, the
// escaped quoting of texts in messages, and a thread that fails after a pass.
#include "runner/engine/outcome_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/engine_fakes.hpp"

namespace runner::engine {
namespace {

using testing::outcome_text;

// A stop whose payload was text. An empty text still counts as text, which the case
// message_empty_expected relies on.
BodyStop text_stop(std::string text) {
  return BodyStop{std::move(text), {}};
}
// A stop whose payload was not text: the missing text marks it, and the type name is what a
// message can quote instead.
BodyStop typed_stop(std::string type) {
  return BodyStop{std::nullopt, std::move(type)};
}

// The fixed position 805:8 shows up in the messages for a body that completed although it should
// have stopped. An empty source_path drops the whole "at path:line:col" part.
CheckDesc desc_with(ShouldPanic panic, std::string_view source_path = "crates/orvex-elf/src/lib") {
  CheckDesc d;
  d.name = "tests::x";
  d.should_panic = panic;
  d.source_path = source_path;
  d.start_line = 805;
  d.start_col = 8;
  return d;
}

// A missing `stop` means that the body ran to its end. `want` is compared with the text form of
// the outcome, so "failed" and "failed_with(...)" are different results.
struct DecideCase {
  std::string_view name;
  CheckDesc desc;
  std::optional<BodyStop> stop;
  std::string want;  // outcome_text
};

// With no(), completing passes and any stop fails. With yes(), it is the reverse, whatever the
// payload. with_message() also wants a text that contains the expected one: "oo" is found in
// "boom!", the empty string is found in any text, and "Boom" is not found in "boom". A payload
// without text cannot match, so its message names the type. Both texts are quoted with escapes,
// which keeps a line feed in the expected text from breaking the layout.
const DecideCase kDecideCases[] = {
    {"no_completed", desc_with(ShouldPanic::no()), std::nullopt, "ok"},
    {"no_stopped", desc_with(ShouldPanic::no()), text_stop("boom"), "failed"},
    {"no_stopped_non_text", desc_with(ShouldPanic::no()), typed_stop("int"), "failed"},
    {"yes_stopped", desc_with(ShouldPanic::yes()), text_stop("anything"), "ok"},
    {"yes_stopped_non_text", desc_with(ShouldPanic::yes()), typed_stop("Custom"), "ok"},
    {"yes_completed_with_position", desc_with(ShouldPanic::yes()), std::nullopt,
     "failed_with(test did not panic as expected at crates/orvex-elf/src/lib:805:8)"},
    {"yes_completed_without_path", desc_with(ShouldPanic::yes(), ""), std::nullopt,
     "failed_with(test did not panic as expected)"},
    {"message_completed", desc_with(ShouldPanic::with_message("boom")), std::nullopt,
     "failed_with(test did not panic as expected at crates/orvex-elf/src/lib:805:8)"},
    {"message_contained", desc_with(ShouldPanic::with_message("oo")), text_stop("boom!"), "ok"},
    {"message_empty_expected", desc_with(ShouldPanic::with_message("")), text_stop(""), "ok"},
    {"message_missing", desc_with(ShouldPanic::with_message("bang")), text_stop("boom \"x\""),
     "failed_with(panic did not contain expected string\n"
     "      panic message: \"boom \\\"x\\\"\"\n"
     " expected substring: \"bang\")"},
    {"message_case_matters", desc_with(ShouldPanic::with_message("Boom")), text_stop("boom"),
     "failed_with(panic did not contain expected string\n"
     "      panic message: \"boom\"\n"
     " expected substring: \"Boom\")"},
    {"message_non_text", desc_with(ShouldPanic::with_message("a\nb")), typed_stop("my::Payload"),
     "failed_with(expected panic with string value,\n"
     " found non-string value: `my::Payload`\n"
     "     expected substring: \"a\\nb\")"},
};

TEST(DecideOutcome, ShouldPanicTable) {
  for (const DecideCase& c : kDecideCases) {
    SCOPED_TRACE(c.name);
    // Neither a measured time nor time options are passed, so the should-panic rule alone decides.
    EXPECT_EQ(outcome_text(decide_outcome(c.desc, c.stop, std::nullopt, std::nullopt)), c.want);
  }
}

TEST(QuoteEscaped, Table) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string_view("nul\0", 4), "\"nul\\0\""},
      {"\x1b[0m\x7f\x01", "\"\\u{1b}[0m\\u{7f}\\u{1}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(quote_escaped(text), want) << text;
  }
}

// `exec_time` is the measured time handed to decide_outcome; nothing sleeps, so cases of two
// minutes cost nothing.
struct TimeCase {
  std::string_view name;
  CheckKind kind;
  bool error_on_excess;
  Duration exec_time;
  std::optional<BodyStop> stop;
  std::string want;
};

// A time equal to the limit already exceeds it. Duration takes seconds and nanoseconds, so {0,
// 99'999'999} is one nanosecond short of the 100 ms at which a unit check fails, and {119,
// 999'999'999} is one short of 120 s. Without error_on_excess the same 150 ms pass, and a check
// that failed stays "failed" rather than being reported as too slow.
const TimeCase kTimeCases[] = {
    {"unit_at_critical", CheckKind::Unit, true, Duration::from_millis(100), std::nullopt,
     "time_limit_exceeded"},
    {"unit_just_below", CheckKind::Unit, true, Duration{0, 99'999'999}, std::nullopt, "ok"},
    {"unit_150ms", CheckKind::Unit, true, Duration::from_millis(150), std::nullopt,
     "time_limit_exceeded"},
    {"report_time_only", CheckKind::Unit, false, Duration::from_millis(150), std::nullopt, "ok"},
    {"failure_kept", CheckKind::Unit, true, Duration::from_millis(150), text_stop("x"), "failed"},
    {"integration_below", CheckKind::Integration, true, Duration::from_millis(999), std::nullopt,
     "ok"},
    {"integration_at", CheckKind::Integration, true, Duration::from_millis(1000), std::nullopt,
     "time_limit_exceeded"},
    {"doc_custom", CheckKind::Doc, true, Duration::from_millis(30), std::nullopt,
     "time_limit_exceeded"},
    {"unknown_below_120s", CheckKind::Unknown, true, Duration{119, 999'999'999}, std::nullopt,
     "ok"},
    {"unknown_at_120s", CheckKind::Unknown, true, Duration{120, 0}, std::nullopt,
     "time_limit_exceeded"},
};

TEST(DecideOutcome, TimeLimit) {
  TimeOptions base;
  // The doc case takes 30 ms, the second value of this pair. The other kinds keep the limits that
  // TimeOptions starts with.
  base.doc = {Duration::from_millis(10), Duration::from_millis(30)};
  for (const TimeCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    TimeOptions time = base;
    time.error_on_excess = c.error_on_excess;
    // With no(), a missing stop is a pass, which is the outcome that the time limit can overturn.
    CheckDesc desc = desc_with(ShouldPanic::no());
    desc.check_kind = c.kind;
    EXPECT_EQ(outcome_text(decide_outcome(desc, c.stop, c.exec_time, time)), c.want);
  }
  // Without a measured time nothing is limited.
  TimeOptions ensure;
  // Turned on explicitly, so that the pass below comes from the missing time and not from a limit
  // that is switched off.
  ensure.error_on_excess = true;
  EXPECT_EQ(outcome_text(
                decide_outcome(desc_with(ShouldPanic::no()), std::nullopt, std::nullopt, ensure)),
            "ok");
}

TEST(AfterThreadEnd, OnlyAPassTurnsIntoAFailure) {
  EXPECT_EQ(outcome_text(after_thread_end(CheckOutcome::ok(), true)),
            "failed_with(panicked after reporting success)");
  EXPECT_EQ(outcome_text(after_thread_end(CheckOutcome::ok(), false)), "ok");
  // An outcome that is already bad keeps its own text, so the first cause is not replaced by the
  // later failure of the thread.
  EXPECT_EQ(outcome_text(after_thread_end(CheckOutcome::failed(), true)), "failed");
  EXPECT_EQ(outcome_text(after_thread_end(CheckOutcome::time_limit_exceeded(), true)),
            "time_limit_exceeded");
}

}  // namespace
}  // namespace runner::engine
