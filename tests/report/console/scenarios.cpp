/*
 * Scripts the event sequences of listings and check runs, and pairs them with a console format and
 * config in one table. A row's format and config are what make_sink takes, and its script then
 * issues the events on the FakeRunner it is given. A script opens with discovery_start or
 * run_start and closes with discovery_finish or finish. The count passed to run_start equals the
 * number of results that follow, so adding or dropping a check means changing both. Scripts know
 * nothing of the format, which lets one script serve several rows.
 */
#include "tests/report/console/scenarios.hpp"

#include <string>

namespace runner::testing {
namespace {

constexpr std::string_view kFields = "tests::applies_tessmorn_fields";
constexpr std::string_view kRelocation = "tests::run_relocation_is_image_relative";
constexpr std::string_view kAlignment = "tests::section_alignment_uses_absolute_image_address";

report::ConsoleConfig single() {
  return {};
}

report::ConsoleConfig multi() {
  report::ConsoleConfig c;
  c.multithreaded = true;
  return c;
}

// Puts a default TimeOptions into thresholds, which single() and multi() leave at the
// ConsoleConfig default. The two multithreaded settings let a timed script run either way.
report::ConsoleConfig timed(bool multithreaded) {
  report::ConsoleConfig c;
  c.multithreaded = multithreaded;
  c.thresholds = TimeOptions{};
  return c;
}

report::ConsoleConfig with_width(bool multithreaded, std::size_t width) {
  report::ConsoleConfig c;
  c.multithreaded = multithreaded;
  c.name_width = width;
  return c;
}

void listing(FakeRunner& r) {
  r.discovery_start();
  r.discovered(check("a::first"), "test");
  r.discovered(check("b::measure"), "benchmark");
  r.discovered(check("c::second"), "test");
  // The summary must agree with the events above: two tests, one benchmark, none ignored.
  r.discovery_finish({2, 1, 0});
}

void listing_one(FakeRunner& r) {
  r.discovery_start();
  r.discovered(check(kRelocation), "test");
  r.discovery_finish({1, 0, 0});
}

void listing_empty(FakeRunner& r) {
  r.discovery_start();
  r.discovery_finish({0, 0, 0});
}

void three_pass_in_order(FakeRunner& r) {
  r.run_start(3);
  for (std::string_view name : {kFields, kRelocation, kAlignment}) {
    r.run(check(name), CheckOutcome::ok());
  }
  r.finish();
}

// Several threads: all start, results arrive in another order.
void three_pass_concurrently(FakeRunner& r) {
  r.run_start(3);
  for (std::string_view name : {kFields, kRelocation, kAlignment}) {
    r.start(check(name));
  }
  // Started as fields, relocation, alignment, but answered as relocation, fields, alignment, so a
  // sink cannot pair a result with the most recently started check.
  r.result(check(kRelocation), CheckOutcome::ok());
  r.result(check(kFields), CheckOutcome::ok());
  r.result(check(kAlignment), CheckOutcome::ok());
  r.finish(Duration{1, 234'000'000});
}

void zero_checks(FakeRunner& r) {
  r.run_start(0, std::nullopt, 3);
  r.finish(Duration{0, 0});
}

// Failed with output, failed without, failed with a message, one pass; the
// names arrive out of order so the name list shows its sorting.
void failures(FakeRunner& r) {
  r.run_start(4, std::nullopt, 1);
  // The failing names arrive as z, m, b; sorted they read b::should_have_panicked, m::quiet,
  // z::with_output. The pass in between also carries output, to tell apart what is shown for a
  // pass and for a failure.
  r.run(check("z::with_output"), CheckOutcome::failed(), "boom\n");
  r.run(check("m::quiet"), CheckOutcome::failed());
  r.run(check("a::passes"), CheckOutcome::ok(), "ignored output of a pass\n");
  r.run(check("b::should_have_panicked"),
        CheckOutcome::failed_with("test did not panic as expected"), "partial output\n");
  r.finish(Duration{0, 21'000'000});
}

void failure_without_output(FakeRunner& r) {
  r.run_start(2);
  r.run(check("t::silent"), CheckOutcome::failed());
  r.run(check("t::fine"), CheckOutcome::ok());
  r.finish();
}

void time_limit_and_failure(FakeRunner& r) {
  r.run_start(3);
  // The outcome is scripted rather than worked out from the 150 ms, so the check counts as over
  // its limit whatever thresholds the config holds.
  r.run(check("t::slow"), CheckOutcome::time_limit_exceeded(), "slow output\n",
        Duration{0, 150'000'000});
  r.run(check("t::broken"), CheckOutcome::failed(), "broken output\n", Duration{0, 2'000'000});
  r.run(check("t::quick"), CheckOutcome::ok(), {}, Duration{0, 1'000'000});
  r.finish();
}

// No plain failure here: the check over its limit is the one thing wrong with the run. The table
// uses this script both with thresholds set and with single(), which sets none.
void only_time_limit(FakeRunner& r) {
  r.run_start(2);
  r.run(check("t::quick"), CheckOutcome::ok(), {}, Duration{0, 1'000'000});
  r.run(check("t::slow"), CheckOutcome::time_limit_exceeded(), "slow output\n",
        Duration{0, 150'000'000});
  r.finish();
}

// Marks the descriptor only. The outcome is separate, so callers also pass CheckOutcome::ignored()
// with it. A nullopt message stands for a check ignored without a reason.
CheckDesc ignored(std::string_view name, std::optional<std::string_view> message) {
  CheckDesc desc = check(name);
  desc.ignore = true;
  desc.ignore_message = message;
  return desc;
}

void ignored_checks(FakeRunner& r) {
  r.run_start(3);
  r.run(ignored("t::later", "not yet implemented"), CheckOutcome::ignored());
  r.run(ignored("t::skipped", std::nullopt), CheckOutcome::ignored());
  r.run(check("t::runs"), CheckOutcome::ok());
  r.finish();
}

void single_ignored(FakeRunner& r) {
  r.run_start(1, std::nullopt, 2);
  r.run(ignored("t::later", "needs hardware"), CheckOutcome::ignored());
  r.finish();
}

// 200 names must outlive the descriptors that view them.
const std::string& numbered_name(std::size_t i) {
  // Built on the first call and deliberately not freed, so the strings stay valid until the
  // process ends. The 200 names are complete before a reference is handed out; growing the vector
  // later would move the strings and break earlier references and views.
  static const auto* names = [] {
    auto* v = new std::vector<std::string>();
    for (std::size_t k = 0; k < 200; ++k) {
      v->push_back("many::check_" + std::to_string(k));
    }
    return v;
  }();
  // The index is not checked, so i must be below 200. A script that needs more names has to raise
  // the bound in the loop above.
  return (*names)[i];
}

void two_hundred_passes(FakeRunner& r) {
  r.run_start(200);
  for (std::size_t i = 0; i < 200; ++i) {
    r.run(check(numbered_name(i)), CheckOutcome::ok());
  }
  r.finish();
}

// Five passes put the terse output in the middle of a line before the first failure arrives. One
// failure has output and the next has none, and a pass and an ignored check follow to show how the
// line resumes. Indices 5 and 6 continue the numbering so that no name repeats.
void failure_after_five_dots(FakeRunner& r) {
  r.run_start(9);
  for (std::size_t i = 0; i < 5; ++i) {
    r.run(check(numbered_name(i)), CheckOutcome::ok());
  }
  r.run(check("t::first_failure"), CheckOutcome::failed(), "first\n");
  r.run(check("t::second_failure"), CheckOutcome::failed());
  r.run(check(numbered_name(5)), CheckOutcome::ok());
  r.run(ignored(numbered_name(6), std::nullopt), CheckOutcome::ignored());
  r.finish();
}

// 86 results, the warning, then the 87th result still ends the line.
void time_limit_warning_mid_line(FakeRunner& r) {
  r.run_start(90);
  // Starting all 90 first leaves check 89 still running when the warning names it. Results 0 to 85
  // come before the warning and 86 to 89 after it, so the warned check is the last to answer.
  for (std::size_t i = 0; i < 90; ++i) {
    r.start(check(numbered_name(i)));
  }
  for (std::size_t i = 0; i < 86; ++i) {
    r.result(check(numbered_name(i)), CheckOutcome::ok());
  }
  r.warn(check(numbered_name(89)));
  for (std::size_t i = 86; i < 90; ++i) {
    r.result(check(numbered_name(i)), CheckOutcome::ok());
  }
  r.finish(Duration{61, 0});
}

void time_limit_warning_pretty(FakeRunner& r) {
  r.run_start(2);
  r.start(check(kFields));
  r.start(check(kAlignment));
  r.result(check(kFields), CheckOutcome::ok());
  // The warning falls between the start and the result of the same check, after the other check
  // has already answered.
  r.warn(check(kAlignment));
  r.result(check(kAlignment), CheckOutcome::ok());
  r.finish(Duration{75, 500'000'000});
}

void benchmarks(FakeRunner& r) {
  r.run_start(3);
  // The first two figures are the median and the deviation, and the last is the throughput.
  // kSamplesCases in text_test.cpp shows that a throughput of 0 leaves out the MB/s part, so the
  // 4096 below is what brings it in.
  r.run(bench("b::fast"), CheckOutcome::measured({1234567.5, 0, 2469135, 0}));
  r.run(bench("b::copy_block_bytes"), CheckOutcome::measured({250, 12.5, 500, 4096}));
  r.run(check("t::not_padded"), CheckOutcome::ok());
  r.finish();
}

void show_output(FakeRunner& r) {
  // The one script that passes true as the fourth argument. It mixes passes with and without
  // output and a failure, so output of passing checks can be told from that of failing ones.
  r.run_start(4, std::nullopt, 0, true);
  r.run(check("t::talks"), CheckOutcome::ok(), "hello\nworld\n");
  r.run(check("t::silent"), CheckOutcome::ok());
  r.run(check("t::fails"), CheckOutcome::failed(), "why\n");
  // Output without a final newline, unlike the other outputs here, so what the sink writes next
  // must not depend on one being there.
  r.run(check("t::also_talks"), CheckOutcome::ok(), "no line break");
  r.finish();
}

void padding(FakeRunner& r) {
  r.run_start(4);
  // The list's temporaries live until the loop ends, so the references are good for the starts.
  // The results below build equal descriptors afresh. With the width of 16 set in the table,
  // b::short has 8 characters, b::exact_sixteen exactly 16 and b::longer_than_the_width 24: below,
  // at and above the width.
  for (const CheckDesc& d : {bench("b::short"), bench("b::exact_sixteen"), check("t::check"),
                             bench("b::longer_than_the_width")}) {
    r.start(d);
  }
  r.result(bench("b::short"), CheckOutcome::ignored());
  r.result(bench("b::exact_sixteen"), CheckOutcome::ok());
  r.result(check("t::check"), CheckOutcome::ok());
  r.result(bench("b::longer_than_the_width"), CheckOutcome::failed());
  r.finish();
}

// Sets one mark per descriptor: 0 is should_panic, 1 is compile_fail and any other value is
// no_run, so an unknown mode is not reported.
CheckDesc with_mode(std::string_view name, int mode) {
  CheckDesc desc = check(name);
  switch (mode) {
  case 0:
    desc.should_panic = ShouldPanic::yes();
    break;
  case 1:
    desc.compile_fail = true;
    break;
  default:
    desc.no_run = true;
    break;
  }
  return desc;
}

void modes(FakeRunner& r) {
  r.run_start(3);
  r.run(with_mode("t::panics", 0), CheckOutcome::ok());
  r.run(with_mode("t::rejected", 1), CheckOutcome::ok());
  r.run(with_mode("t::builds", 2), CheckOutcome::failed());
  r.finish();
}

void non_utf8_output(FakeRunner& r) {
  r.run_start(1);
  // \xff and \xfe cannot occur in UTF-8, \xe2\x82 is a three-byte sequence cut short by the space,
  // and \xc3\xa9 is a valid character that should not be taken for damage. The spaces after \xfe
  // and \x82 matter: a hex escape runs on as long as hex digits follow, and the b of "byte" and
  // the e of "end" are hex digits.
  r.run(check("t::bytes"), CheckOutcome::failed(), "bad \xff\xfe byte \xe2\x82 end \xc3\xa9\n");
  r.finish();
}

void report_time(FakeRunner& r) {
  // The one script with a second argument other than nullopt. Results with a duration, of 12 ms
  // and 61.5 s, stand beside an ignored check and a benchmark that have none.
  r.run_start(4, 42);
  r.run(check("t::quick"), CheckOutcome::ok(), {}, Duration{0, 12'000'000});
  r.run(check("t::slow"), CheckOutcome::ok(), {}, Duration{61, 500'000'000});
  r.run(ignored("t::off", std::nullopt), CheckOutcome::ignored());
  r.run(bench("b::measured"), CheckOutcome::measured({5.25, 0.25, 10.5, 0}));
  r.finish();
}

// The name picks the golden file, so two rows with the same name would be held to the same text.
// The configs come from ordinary function calls, so the table may be filled only during start-up;
// do not read it from a static initializer in another source file.
const Scenario kScenarios[] = {
    {"pretty_listing", Format::Pretty, single(), listing},
    {"pretty_listing_one", Format::Pretty, single(), listing_one},
    {"pretty_listing_empty", Format::Pretty, single(), listing_empty},
    {"terse_listing", Format::Terse, single(), listing},
    {"pretty_pass_single", Format::Pretty, single(), three_pass_in_order},
    {"pretty_pass_multi", Format::Pretty, multi(), three_pass_concurrently},
    {"terse_pass_multi", Format::Terse, multi(), three_pass_concurrently},
    {"terse_pass_single", Format::Terse, single(), three_pass_in_order},
    {"pretty_zero", Format::Pretty, multi(), zero_checks},
    {"pretty_failures", Format::Pretty, multi(), failures},
    {"terse_failures", Format::Terse, multi(), failures},
    {"pretty_failure_without_output", Format::Pretty, single(), failure_without_output},
    {"pretty_time_limit", Format::Pretty, timed(false), time_limit_and_failure},
    {"pretty_only_time_limit", Format::Pretty, timed(true), only_time_limit},
    {"terse_only_time_limit", Format::Terse, single(), only_time_limit},
    {"pretty_ignored", Format::Pretty, single(), ignored_checks},
    {"terse_ignored", Format::Terse, single(), ignored_checks},
    {"pretty_single_ignored", Format::Pretty, single(), single_ignored},
    {"terse_single_ignored", Format::Terse, single(), single_ignored},
    {"terse_200", Format::Terse, multi(), two_hundred_passes},
    {"terse_failure_after_five_dots", Format::Terse, single(), failure_after_five_dots},
    {"terse_time_limit_warning", Format::Terse, multi(), time_limit_warning_mid_line},
    {"pretty_time_limit_warning", Format::Pretty, multi(), time_limit_warning_pretty},
    {"pretty_bench", Format::Pretty, with_width(false, 20), benchmarks},
    {"terse_bench_single", Format::Terse, with_width(false, 20), benchmarks},
    {"terse_bench_multi", Format::Terse, with_width(true, 20), benchmarks},
    {"pretty_show_output", Format::Pretty, multi(), show_output},
    {"terse_show_output", Format::Terse, multi(), show_output},
    {"pretty_padding", Format::Pretty, with_width(true, 16), padding},
    {"pretty_modes", Format::Pretty, single(), modes},
    {"pretty_non_utf8", Format::Pretty, multi(), non_utf8_output},
    {"pretty_report_time", Format::Pretty, timed(false), report_time},
};

}  // namespace

// The span views the static table without copying it, so it stays valid for the whole program.
std::span<const Scenario> all_scenarios() {
  return kScenarios;
}

}  // namespace runner::testing
