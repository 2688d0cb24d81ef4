// The JSON event stream, line by line, and its readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model/utf8.hpp"
#include "runner/report/sinks.hpp"
#include "tests/report/machine/fixtures.hpp"

namespace runner::testing {
namespace {

using namespace std::string_view_literals;

// A sequence of sink operations and the whole text it must produce.
struct Script {
  std::string_view name;
  // Checks the returned codes inside the lambda, so the test loop has only the text and the number
  // of writes left to compare.
  std::function<void(ReportSink&)> drive;
  std::string want;
  std::size_t operations;  // each is one write
};

// Built once, on the first call, and shared. ListingAndSuiteEvents runs the scripts, the reader
// tests collect their wanted lines, and DiscoveredEventsCarryTheKindWhenAsked takes entry 1 by its
// index, so empty_listing has to stay second.
const std::vector<Script>& listing_and_suite_scripts() {
  static const std::vector<Script> scripts = {
      {"listing",
       [](ReportSink& s) {
         // A std::error_code converts to true when it holds an error, so EXPECT_FALSE here means
         // the write succeeded.
         EXPECT_FALSE(s.on_discovery_start());
         // The second argument, not the descriptor, becomes the "type" of the line. A check
         // without an ignore message still gets the key, with an empty string as its value.
         EXPECT_FALSE(s.on_check_discovered(check("tests::applies_tessmorn_fields"), "test"));
         EXPECT_FALSE(
             s.on_check_discovered(ignored_check("bench::copy", "slow \"copy\""), "benchmark"));
         // The last line repeats the summary's counts rather than counting events: it says 2 tests
         // although one was announced above. "total" is derived as 2 + 1 = 3, and ignored checks
         // are not added to it.
         EXPECT_FALSE(s.on_discovery_finish(ListSummary{2, 1, 1}));
       },
       std::string(
           R"({ "type": "suite", "event": "discovery" })"
           "\n"
           R"({ "type": "test", "event": "discovered", "name": "tests::applies_tessmorn_fields", "ignore": false, "ignore_message": "", "source_path": "crates/orvex-elf/src/lib.cpp", "start_line": 10, "start_col": 4, "end_line": 12, "end_col": 5 })"
           "\n"
           R"({ "type": "benchmark", "event": "discovered", "name": "bench::copy", "ignore": true, "ignore_message": "slow \"copy\"", "source_path": "crates/orvex-elf/src/lib.cpp", "start_line": 10, "start_col": 4, "end_line": 12, "end_col": 5 })"
           "\n"
           R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 1, "total": 3, "ignored": 1 })"
           "\n"),
       4},
      {"empty_listing",
       [](ReportSink& s) {
         // An empty listing still writes both suite lines, so a reader sees a start and an end
         // with zero counts.
         EXPECT_FALSE(s.on_discovery_start());
         EXPECT_FALSE(s.on_discovery_finish(ListSummary{}));
       },
       std::string(
           R"({ "type": "suite", "event": "discovery" })"
           "\n"
           R"({ "type": "suite", "event": "completed", "tests": 0, "benchmarks": 0, "total": 0, "ignored": 0 })"
           "\n"),
       2},
      {"run_start_without_seed",
       [](ReportSink& s) { EXPECT_FALSE(s.on_run_start(3, std::nullopt)); },
       std::string(R"({ "type": "suite", "event": "started", "test_count": 3 })"
                   "\n"),
       1},
      {"run_start_shuffled_with_seed_42",
       [](ReportSink& s) { EXPECT_FALSE(s.on_run_start(3, 42)); },
       std::string(R"({ "type": "suite", "event": "started", "test_count": 3, "shuffle_seed": 42 })"
                   "\n"),
       1},
      {"run_start_largest_seed",
       [](ReportSink& s) { EXPECT_FALSE(s.on_run_start(0, 18446744073709551615u)); },
       std::string(
           R"({ "type": "suite", "event": "started", "test_count": 0, "shuffle_seed": 18446744073709551615 })"
           "\n"),
       1},
      {"check_started_and_timeout",
       [](ReportSink& s) {
         // The warning is an event of its own and not a result; the same check may still report
         // one later.
         EXPECT_FALSE(s.on_check_start(check("tests::slow")));
         EXPECT_FALSE(s.on_time_limit_warning(check("tests::slow")));
       },
       std::string(R"({ "type": "test", "event": "started", "name": "tests::slow" })"
                   "\n"
                   R"({ "type": "test", "event": "timeout", "name": "tests::slow" })"
                   "\n"),
       2},
      {"run_finish_ok_with_time",
       [](ReportSink& s) {
         // "total" does not appear in the closing line, which carries the separate counts and the
         // time.
         RunSummary summary;
         summary.total = 3;
         summary.passed = 3;
         summary.filtered_out = 2;
         // Seconds and nanoseconds: 2,500,000 ns is 0.0025 s, printed as a plain decimal without
         // trailing zeros.
         summary.exec_time = Duration{0, 2'500'000};
         // The end of a run answers two questions at once: whether the line could be written, and
         // whether the run passed.
         const RunVerdict v = s.on_run_finish(summary);
         EXPECT_FALSE(v.error);
         EXPECT_TRUE(v.success);
       },
       std::string(
           R"({ "type": "suite", "event": "ok", "passed": 3, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 2, "exec_time": 0.0025 })"
           "\n"),
       1},
      {"run_finish_failed",
       [](ReportSink& s) {
         RunSummary summary;
         summary.total = 5;
         summary.passed = 1;
         summary.failed = 2;
         summary.ignored = 1;
         summary.measured = 1;
         // A whole number of seconds is printed without a fraction, as 12 and not 12.0.
         summary.exec_time = Duration{12, 0};
         const RunVerdict v = s.on_run_finish(summary);
         EXPECT_FALSE(v.error);
         // A failed run is not an output error, so the verdict has no error and yet no success.
         EXPECT_FALSE(v.success);
       },
       std::string(
           R"({ "type": "suite", "event": "failed", "passed": 1, "failed": 2, "ignored": 1, "measured": 1, "filtered_out": 0, "exec_time": 12 })"
           "\n"),
       1},
      {"run_finish_without_time",
       [](ReportSink& s) { EXPECT_TRUE(s.on_run_finish(RunSummary{}).success); },
       std::string(
           R"({ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0 })"
           "\n"),
       1},
  };
  return scripts;
}

// One on_result call and the line it must write.
struct ResultCase {
  std::string_view name;
  CheckDesc desc;
  CheckOutcome outcome;
  // When empty, the "exec_time" key is left out of the line instead of being written as zero or
  // null.
  std::optional<Duration> exec_time;
  // Raw bytes, not necessarily UTF-8. Rows holding a NUL need the sv suffix, because a view made
  // from a plain literal would end at the first NUL.
  std::string_view output;
  // Matters for a passing check, whose output is shown only when this is set. Failed checks show
  // non-empty output even with false, and a measured one shows none even with true.
  bool show_output;
  // Without the closing line feed, which the users of this table add.
  std::string want;
};

// The third value is a sum that the JSON line does not print: a median of 1234.5 gives 12345 here,
// and no expected line contains it. With mib at 0 the "mib_per_second" key is left out.
BenchSamples samples(double median, double deviation, std::uint64_t mib) {
  return {median, deviation, median * 10, mib};
}

// The rows fix the order of the keys: time, then output, then message or reason. Numbers are
// written without an exponent: 100 ns is 0.0000001, and 1e21 is a 1 with 21 zeros.
const std::vector<ResultCase>& result_cases() {
  // In the non-UTF-8 row, each broken piece becomes one U+FFFD: the lone ff, the cut-off pair e2
  // 82 and the final c3 give three, while the valid ce bb between them is kept. A row added here
  // is also read by the jq and Python tests.
  static const std::vector<ResultCase> cases = {
      {"ok_plain",
       check("tests::a"),
       CheckOutcome::ok(),
       {},
       "",
       false,
       R"({ "type": "test", "name": "tests::a", "event": "ok" })"},
      {"ok_output_hidden_without_show_output",
       check("tests::a"),
       CheckOutcome::ok(),
       {},
       "hi\n",
       false,
       R"({ "type": "test", "name": "tests::a", "event": "ok" })"},
      {"ok_output_shown_with_show_output",
       check("tests::a"),
       CheckOutcome::ok(),
       {},
       "hi\n",
       true,
       R"({ "type": "test", "name": "tests::a", "event": "ok", "stdout": "hi\n" })"},
      {"ok_with_exec_time", check("tests::a"), CheckOutcome::ok(), Duration{0, 1'234'567}, "",
       false, R"({ "type": "test", "name": "tests::a", "event": "ok", "exec_time": 0.001234567 })"},
      {"ok_with_whole_exec_time", check("tests::a"), CheckOutcome::ok(), Duration{3, 0}, "", false,
       R"({ "type": "test", "name": "tests::a", "event": "ok", "exec_time": 3 })"},
      {"ok_with_tiny_exec_time", check("tests::a"), CheckOutcome::ok(), Duration{0, 100}, "x", true,
       R"({ "type": "test", "name": "tests::a", "event": "ok", "exec_time": 0.0000001, "stdout": "x" })"},
      {"failed_without_output",
       check("tests::b"),
       CheckOutcome::failed(),
       {},
       "",
       false,
       R"({ "type": "test", "name": "tests::b", "event": "failed" })"},
      {"failed_with_output_and_time", check("tests::b"), CheckOutcome::failed(),
       Duration{2, 500'000'000}, "boom\n", false,
       R"({ "type": "test", "name": "tests::b", "event": "failed", "exec_time": 2.5, "stdout": "boom\n" })"},
      {"failed_with_message",
       check("tests::c"),
       CheckOutcome::failed_with(
           "panic did not contain expected string\n      panic message: \"x\""),
       {},
       "out",
       false,
       R"({ "type": "test", "name": "tests::c", "event": "failed", "stdout": "out", "message": "panic did not contain expected string\n      panic message: \"x\"" })"},
      {"time_limit_exceeded", check("tests::d"), CheckOutcome::time_limit_exceeded(),
       Duration{0, 150'000'000}, "slow", false,
       R"({ "type": "test", "name": "tests::d", "event": "failed", "exec_time": 0.15, "stdout": "slow", "reason": "time limit exceeded" })"},
      {"ignored_without_message",
       ignored_check("tests::e"),
       CheckOutcome::ignored(),
       {},
       "",
       false,
       R"({ "type": "test", "name": "tests::e", "event": "ignored" })"},
      {"ignored_with_message",
       ignored_check("tests::e", "needs a \"board\""),
       CheckOutcome::ignored(),
       {},
       "",
       true,
       R"({ "type": "test", "name": "tests::e", "event": "ignored", "message": "needs a \"board\"" })"},
      {"measured_without_throughput",
       check("bench::copy"),
       CheckOutcome::measured(samples(1234.5, 0, 0)),
       {},
       "ignored output",
       true,
       R"({ "type": "bench", "name": "bench::copy", "median": 1234.5, "deviation": 0 })"},
      {"measured_with_throughput", check("bench::copy"),
       CheckOutcome::measured(samples(1e21, 123456789012345680000.0, 42)), Duration{1, 0}, "", true,
       R"({ "type": "bench", "name": "bench::copy", "median": 1000000000000000000000, "deviation": 123456789012345680000, "mib_per_second": 42 })"},
      {"name_with_double_quote",
       check("tests::say_\"hi\""),
       CheckOutcome::ok(),
       {},
       "",
       false,
       R"({ "type": "test", "name": "tests::say_\"hi\"", "event": "ok" })"},
      {"control_characters",
       check("tests::ctl"),
       CheckOutcome::failed(),
       {},
       "\x01\x1b[31m\x7f\b\t\n\f\r\"\\/\x1f"sv,
       false,
       R"({ "type": "test", "name": "tests::ctl", "event": "failed", "stdout": "\u0001\u001b[31m\u007f\b\t\n\f\r\"\\/\u001f" })"},
      {"nul_byte",
       check("tests::nul"),
       CheckOutcome::failed(),
       {},
       "a\0b"sv,
       false,
       R"({ "type": "test", "name": "tests::nul", "event": "failed", "stdout": "a\u0000b" })"},
      {"non_utf8_output",
       check("tests::bytes"),
       CheckOutcome::failed(),
       {},
       "ok \xff\xe2\x82 end \xce\xbb\xc3",
       false,
       "{ \"type\": \"test\", \"name\": \"tests::bytes\", \"event\": \"failed\", \"stdout\": "
       "\"ok \xef\xbf\xbd\xef\xbf\xbd end \xce\xbb\xef\xbf\xbd\" }"},
  };
  return cases;
}

// The caller owns `out`, so it can still look at the separate writes after the text is returned.
// Pass a fresh one, since the result joins everything the output has recorded.
std::string run_result(const ResultCase& c, RecordingOutput& out) {
  const auto sink = report::make_json_sink(out);
  RunSummary summary;
  // show_output travels in the run summary, not in the sink, so a sink needs no setting for it.
  // The counts stay at their defaults.
  summary.show_output = c.show_output;
  EXPECT_FALSE(sink->on_result(c.desc, c.outcome, c.exec_time, c.output, summary));
  return out.text();
}

// Each operation is one write of one complete line, and nothing is flushed.
void expect_one_line_per_write(const RecordingOutput& out, std::size_t operations) {
  // Catches both an event split over several writes and several events gathered into one.
  EXPECT_EQ(out.writes().size(), operations);
  for (const std::string& w : out.writes()) {
    // Needed before the next check: for an empty write, size() - 1 wraps round to npos, which is
    // also what find returns, so the comparison would pass.
    ASSERT_FALSE(w.empty());
    // The first line feed must be the last byte. This fails for a write without one as well as for
    // a write holding two lines.
    EXPECT_EQ(w.find('\n'), w.size() - 1) << w;
  }
  EXPECT_EQ(out.flushes(), 0u);
}

TEST(JsonSink, ListingAndSuiteEvents) {
  for (const Script& s : listing_and_suite_scripts()) {
    SCOPED_TRACE(s.name);
    // Each script gets its own output and sink, so text and write counts cannot carry over from
    // the script before.
    RecordingOutput out;
    const auto sink = report::make_json_sink(out);
    s.drive(*sink);
    EXPECT_EQ(out.text(), s.want);
    expect_one_line_per_write(out, s.operations);
  }
}

// With the check kind asked for, a discovered event ends with it; nothing
// else changes.
TEST(JsonSink, DiscoveredEventsCarryTheKindWhenAsked) {
  // Stops before the closing brace, so that either ending can be appended: the kind and the brace,
  // or the brace alone.
  const std::string head =
      R"({ "type": "test", "event": "discovered", "name": "k", "ignore": false, "ignore_message": "", "source_path": "crates/orvex-elf/src/lib.cpp", "start_line": 10, "start_col": 4, "end_line": 12, "end_col": 5)";
  const struct {
    CheckKind kind;
    std::string_view word;
  } cases[] = {{CheckKind::Unit, "unit"},
               {CheckKind::Integration, "integration"},
               {CheckKind::Doc, "doc"},
               {CheckKind::Unknown, "unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    RecordingOutput with;
    EXPECT_FALSE(
        report::make_json_sink_with_kinds(with)->on_check_discovered(check("k", c.kind), "test"));
    // For a unit check the line ends with , "check_kind": "unit" } and the line feed.
    EXPECT_EQ(with.text(), head + R"(, "check_kind": ")" + std::string(c.word) + "\" }\n");
    RecordingOutput without;
    // The same descriptor goes through the plain sink, which shows that the choice of sink adds
    // the key, not the kind in the descriptor.
    EXPECT_FALSE(report::make_json_sink(without)->on_check_discovered(check("k", c.kind), "test"));
    EXPECT_EQ(without.text(), head + " }\n");
  }
  RecordingOutput suite;
  const auto sink = report::make_json_sink_with_kinds(suite);
  EXPECT_FALSE(sink->on_discovery_start());
  EXPECT_FALSE(sink->on_discovery_finish(ListSummary{}));
  // Entry 1 is empty_listing, which makes the same two calls on the plain sink. The suite lines
  // must match it byte for byte.
  EXPECT_EQ(suite.text(), listing_and_suite_scripts()[1].want);
}

TEST(JsonSink, ResultEvents) {
  for (const ResultCase& c : result_cases()) {
    SCOPED_TRACE(c.name);
    RecordingOutput out;
    // run_result fills `out` as a side effect, so it has to run before the writes are counted
    // below.
    EXPECT_EQ(run_result(c, out), c.want + "\n");
    expect_one_line_per_write(out, 1);
  }
}

TEST(JsonSink, WriteErrorsReachTheCaller) {
  // An output with room for no bytes, so the first write already fails.
  StringOutput full(0);
  const auto sink = report::make_json_sink(full);
  const std::error_code want = std::make_error_code(std::errc::no_space_on_device);
  // One sink takes all the calls, so the error has to come back from each of them and not just
  // from the first that fails.
  EXPECT_EQ(sink->on_discovery_start(), want);
  EXPECT_EQ(sink->on_check_discovered(check("tests::a"), "test"), want);
  EXPECT_EQ(sink->on_discovery_finish(ListSummary{}), want);
  EXPECT_EQ(sink->on_run_start(1, std::nullopt), want);
  EXPECT_EQ(sink->on_check_start(check("tests::a")), want);
  EXPECT_EQ(sink->on_time_limit_warning(check("tests::a")), want);
  EXPECT_EQ(sink->on_result(check("tests::a"), CheckOutcome::ok(), {}, "", RunSummary{}), want);
  RunSummary failed;
  // With a failed check in the summary, the verdict has to carry both facts: the output error and
  // the lack of success.
  failed.failed = 1;
  const RunVerdict v = sink->on_run_finish(failed);
  EXPECT_EQ(v.error, want);
  EXPECT_FALSE(v.success);
  EXPECT_EQ(full.text(), "");
}

// Every line the tests above expect, plus one result line per entry of an
// escaping corpus whose decoded "stdout" the readers must give back.
struct Corpus {
  // One line per corpus string, each with its line feed, in the order of decoded_stdout.
  std::string lines;
  std::vector<std::string> decoded_stdout;  // one per corpus line, as UTF-8
};

Corpus build_corpus() {
  // The first string states its length because it starts with a NUL; without the 16 it would be
  // empty. The backslash followed by u0041 must come back as six characters and not as the letter
  // A. The last string holds byte sequences that are not valid UTF-8.
  std::string strings[] = {
      std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16),
      "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f \x7f",
      "quote \" backslash \\ slash / \\u0041 not an escape",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 \xef\xbf\xbe\xef\xbf\xbf",
      "\xed\xa0\x80 surrogate, \xc0\xaf overlong, \xf4\x90\x80\x80 too high, \x80\x80 lone",
  };
  Corpus corpus;
  for (const std::string& s : strings) {
    RecordingOutput out;
    const auto sink = report::make_json_sink(out);
    // A failed outcome, because its output is written even though the default summary does not ask
    // for passing output.
    EXPECT_FALSE(sink->on_result(check("tests::corpus"), CheckOutcome::failed(), {}, s, {}));
    corpus.lines += out.text();
    // Invalid bytes cannot survive in JSON text, so the readers are expected to return the
    // converted string and not the original one.
    corpus.decoded_stdout.push_back(to_utf8_lossy(s));
  }
  return corpus;
}

std::string all_expected_lines() {
  std::string lines;
  for (const Script& s : listing_and_suite_scripts()) {
    // A script's text already ends each line with a line feed, while a result's line needs one
    // added below.
    lines += s.want;
  }
  for (const ResultCase& c : result_cases()) {
    lines += c.want + "\n";
  }
  return lines;
}

TEST(JsonSink, EveryLineParsesWithJq) {
  // The outside reader is optional: without it the test is skipped and does not fail.
  if (!have_tool("jq")) {
    GTEST_SKIP() << "jq is not installed";
  }
  const Corpus corpus = build_corpus();
  // The lines come from the expected texts, which the tests above compare with the sink's output;
  // only the corpus lines are produced by the sink here.
  const std::string lines = all_expected_lines() + corpus.lines;
  TempDir dir;
  const auto file = dir.write("events.jsonl", lines);
  // One compact object out per line in: a line holding two values or none
  // would change the count.
  const CommandResult r = run_command("jq -c 'type' " + shell_quote(file.string()));
  // Standard error is joined to the output, so a failure prints jq's own complaint.
  ASSERT_EQ(r.status, 0) << r.out;
  std::string want;
  for (const char c : lines) {
    // Builds one expected answer per line feed. The quotes belong to it, since jq prints the type
    // name as a JSON string.
    if (c == '\n') {
      want += "\"object\"\n";
    }
  }
  EXPECT_EQ(r.out, want);

  // jq decodes the escapes back to the converted output.
  const auto corpus_file = dir.write("corpus.jsonl", corpus.lines);
  // Base64 keeps each decoded value on one line, although the values contain line feeds and NULs;
  // -r drops the quotes around it.
  const CommandResult decoded =
      run_command("jq -r '.stdout | @base64' " + shell_quote(corpus_file.string()));
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  std::string want_base64;
  for (const std::string& s : corpus.decoded_stdout) {
    want_base64 += base64(s) + "\n";
  }
  EXPECT_EQ(decoded.out, want_base64);
}

TEST(JsonSink, EveryLineParsesWithPython) {
  if (!have_tool("python3")) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const Corpus corpus = build_corpus();
  // The corpus goes last, because the check below compares the end of the reader's output with it.
  const std::string lines = all_expected_lines() + corpus.lines;
  TempDir dir;
  const auto file = dir.write("events.jsonl", lines);
  // Strict reading: one object per line, no repeated key, and each value's
  // "stdout" printed back as hex of its UTF-8.
  const auto script = dir.write("read.py", R"(import json, sys
def no_repeats(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("repeated key in %r" % keys)
    return dict(pairs)
with open(sys.argv[1], "rb") as f:
    data = f.read()
for line in data.decode("utf-8").split("\n")[:-1]:
    obj = json.loads(line, object_pairs_hook=no_repeats)
    assert isinstance(obj, dict), line
    print(obj.get("stdout", "").encode("utf-8").hex())
)");
  const CommandResult r =
      run_command("python3 " + shell_quote(script.string()) + " " + shell_quote(file.string()));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string tail;
  for (const std::string& s : corpus.decoded_stdout) {
    tail += hex(s) + "\n";
  }
  // Without this the subtraction below would wrap round and substr would throw instead of the test
  // failing.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The lines before the corpus are checked only by number: each must have been parsed and
  // answered with one line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
            std::count(lines.begin(), lines.end(), '\n'));
}

}  // namespace
}  // namespace runner::testing
