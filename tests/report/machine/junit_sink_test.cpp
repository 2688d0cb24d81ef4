// The JUnit document: whole documents for scripted runs, and what XML
// readers make of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model/utf8.hpp"
#include "runner/report/sinks.hpp"
#include "tests/report/machine/fixtures.hpp"

namespace runner::testing {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Also the exact text of the sink's first write, and its size is the room given to the output in
// OutputErrorLeavesOnlyTheDeclaration.
constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Holds the one line feed of a document, at its very end.
constexpr std::string_view kTail = "<system-out/><system-err/></testsuite></testsuites>\n";

struct Result {
  CheckDesc desc;
  CheckOutcome outcome;
  std::optional<Duration> exec_time;
  // An owned string, so that a row can hold a NUL or text built at run time.
  std::string output;
};

struct RunScript {
  std::size_t total;  // more than the results when fail-fast stopped the run
  std::vector<Result> results;
  // Last and with a default, so that rows which do not show passing output can leave it out.
  bool show_output = false;
};

// Drives a run through the sink as the runner does, counting each result
// after handing it over; returns the verdict of the run's end.
RunVerdict drive(ReportSink& sink, const RunScript& run) {
  RunSummary summary;
  // Set before the first result, since a run knows its total from the start. It must match the
  // number given to on_run_start.
  summary.total = run.total;
  summary.show_output = run.show_output;
  EXPECT_FALSE(sink.on_run_start(run.total, std::nullopt));
  for (const Result& r : run.results) {
    EXPECT_FALSE(sink.on_check_start(r.desc));
    // Sent for each check, even the quick ones, to show that a warning leaves no trace in the
    // document.
    EXPECT_FALSE(sink.on_time_limit_warning(r.desc));
    // The summary counts only the results before this one, because the switch below adds the
    // current one afterwards.
    EXPECT_FALSE(sink.on_result(r.desc, r.outcome, r.exec_time, r.output, summary));
    switch (r.outcome.kind) {
    case CheckOutcome::Kind::Ok:
      ++summary.passed;
      break;
    case CheckOutcome::Kind::Ignored:
      ++summary.ignored;
      break;
    case CheckOutcome::Kind::Measured:
      ++summary.measured;
      break;
    // All three ways to fail end up in the one failed count, which the document shows as failures.
    case CheckOutcome::Kind::Failed:
    case CheckOutcome::Kind::FailedWithMessage:
    case CheckOutcome::Kind::TimeLimitExceeded:
      ++summary.failed;
      break;
    }
  }
  // A fixed time that must not show up: the expected testsuite tag has no time attribute.
  summary.exec_time = Duration{1, 0};
  return sink.on_run_finish(summary);
}

std::string document_of(const RunScript& run) {
  RecordingOutput out;
  const auto sink = report::make_junit_sink(out);
  const RunVerdict verdict = drive(*sink, run);
  // Only the error is checked, because many scripts contain failures and so end without success.
  EXPECT_FALSE(verdict.error);
  return out.text();
}

// Everything up to the open testsuite tag; the caller appends the test cases and kTail. All three
// counts are text and share one type, so a swapped pair would still compile. The space before the
// closing bracket is part of the expected bytes.
std::string suite(std::string_view failures, std::string_view tests, std::string_view skipped) {
  return std::string(kDeclaration) +
         R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::string(failures) + R"(" tests=")" + std::string(tests) + R"(" skipped=")" +
         std::string(skipped) + R"(" >)";
}

struct DocumentCase {
  std::string_view name;
  RunScript run;
  // The document byte for byte, written out by hand in the rows and not taken from the sink. The
  // xmllint test reads these texts as well.
  std::string want;
};

// Ignored checks count in tests and skipped but get no testcase element. A run stopped early still
// reports its full total: tests is 3 with two cases listed. A benchmark's time is the sum of its
// samples, 12345.5 and not the median of 100.5. A check over its time limit loses its output, and
// a passing one shows its output only with show_output.
const std::vector<DocumentCase>& document_cases() {
  static const std::vector<DocumentCase> cases = {
      {"all_pass",
       {3,
        {{check("tests::applies_tessmorn_fields"), CheckOutcome::ok(), {}, ""},
         {check("tests::section_alignment_uses_absolute_image_address"),
          CheckOutcome::ok(),
          {},
          "printed\n"},
         {check("tests::run_relocation_is_image_relative"), CheckOutcome::ok(), {}, ""}}},
       R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="3" skipped="0" ><testcase classname="tests" name="applies_tessmorn_fields" time="0"/><testcase classname="tests" name="section_alignment_uses_absolute_image_address" time="0"/><testcase classname="tests" name="run_relocation_is_image_relative" time="0"/><system-out/><system-err/></testsuite></testsuites>)"
       "\n"},
      {"empty_run", {0, {}}, suite("0", "0", "0") + std::string(kTail)},
      {"failure_with_output_x_line_feed",
       {1, {{check("tests::b"), CheckOutcome::failed(), Duration{0, 500'000'000}, "x\n"}}},
       suite("1", "1", "0") +
           R"(<testcase classname="tests" name="b" time="0.5"><failure type="assert"/><system-out><![CDATA[x]]>&#xA;<![CDATA[]]></system-out></testcase>)" +
           std::string(kTail)},
      {"failure_without_output",
       {1, {{check("tests::b"), CheckOutcome::failed(), Duration{0, 1'234'567}, ""}}},
       suite("1", "1", "0") +
           R"(<testcase classname="tests" name="b" time="0.001234567"><failure type="assert"/></testcase>)" +
           std::string(kTail)},
      {"section_end_and_pi_in_output",
       {1, {{check("tests::b"), CheckOutcome::failed(), {}, "a]]>b<?c"}}},
       suite("1", "1", "0") +
           R"(<testcase classname="tests" name="b" time="0"><failure type="assert"/><system-out><![CDATA[a]]]]><![CDATA[>b<]]><![CDATA[?c]]></system-out></testcase>)" +
           std::string(kTail)},
      {"message_with_line_break_and_quote",
       {1,
        {{check("tests::c"),
          CheckOutcome::failed_with("expected \"x\"\nfound <y> & z"),
          {},
          "out"}}},
       suite("1", "1", "0") +
           R"(<testcase classname="tests" name="c" time="0"><failure message="expected &quot;x&quot;&#xA;found &lt;y> &amp; z" type="assert"/><system-out><![CDATA[out]]></system-out></testcase>)" +
           std::string(kTail)},
      {"time_limit_exceeded_drops_output",
       {1,
        {{check("tests::d"), CheckOutcome::time_limit_exceeded(), Duration{0, 150'000'000},
          "slow\n"}}},
       suite("1", "1", "0") +
           R"(<testcase classname="tests" name="d" time="0.15"><failure type="timeout"/></testcase>)" +
           std::string(kTail)},
      {"ignored_only_counted",
       {3,
        {{ignored_check("tests::e", "later"), CheckOutcome::ignored(), {}, ""},
         {check("tests::a"), CheckOutcome::ok(), {}, ""},
         {ignored_check("tests::f"), CheckOutcome::ignored(), {}, ""}}},
       suite("0", "3", "2") + R"(<testcase classname="tests" name="a" time="0"/>)" +
           std::string(kTail)},
      {"show_output",
       {2,
        {{check("tests::a"), CheckOutcome::ok(), Duration{0, 250'000'000}, "hi\n"},
         {check("tests::b"), CheckOutcome::ok(), {}, ""}},
        true},
       suite("0", "2", "0") +
           R"(<testcase classname="tests" name="a" time="0.25"><system-out><![CDATA[hi]]>&#xA;<![CDATA[]]></system-out></testcase><testcase classname="tests" name="b" time="0"/>)" +
           std::string(kTail)},
      {"benchmarks_use_their_sum",
       {2,
        {{check("bench::copy"), CheckOutcome::measured({100.5, 3, 12345.5, 7}), {}, ""},
         {check("wide"), CheckOutcome::measured({1, 0, 1e21, 0}), {}, ""}}},
       suite("0", "2", "0") +
           R"(<testcase classname="benchmark::bench" name="copy" time="12345.5" /><testcase classname="benchmark::crate" name="wide" time="1000000000000000000000" />)" +
           std::string(kTail)},
      {"fail_fast_stopped_run",
       {3,
        {{check("tests::a"), CheckOutcome::ok(), {}, ""},
         {check("tests::b"), CheckOutcome::failed(), {}, "boom"}}},
       suite("1", "3", "0") +
           R"(<testcase classname="tests" name="a" time="0"/><testcase classname="tests" name="b" time="0"><failure type="assert"/><system-out><![CDATA[boom]]></system-out></testcase>)" +
           std::string(kTail)},
      {"control_characters",
       {1,
        {{check("tests::ctl"),
          CheckOutcome::failed_with("bad\x01\tvalue\r"),
          {},
          "\x1b[31mred\x1b[0m\x00 del\x7f tab\t \xef\xbf\xbf"s}}},
       suite("1", "1", "0") +
           R"(<testcase classname="tests" name="ctl" time="0"><failure message="bad\u0001&#x9;value&#xD;" type="assert"/><system-out><![CDATA[\u001b[31mred\u001b[0m\u0000 del)"
           "\x7f tab\t \\uffff"
           R"(]]></system-out></testcase>)" +
           std::string(kTail)},
      {"non_utf8_output",
       {1, {{check("tests::bytes"), CheckOutcome::failed(), {}, "ok \xff\xe2\x82 \xce\xbb\xc3"}}},
       suite("1", "1", "0") +
           "<testcase classname=\"tests\" name=\"bytes\" time=\"0\"><failure type=\"assert\"/>"
           "<system-out><![CDATA[ok \xef\xbf\xbd\xef\xbf\xbd \xce\xbb\xef\xbf\xbd]]>"
           "</system-out></testcase>" +
           std::string(kTail)},
  };
  return cases;
}

TEST(JunitSink, Documents) {
  for (const DocumentCase& c : document_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(document_of(c.run), c.want);
  }
}

TEST(JunitSink, ClassAndCaseNamesByKind) {
  struct Case {
    std::string_view name;
    CheckKind kind;
    std::string_view want;  // the test case element
  };
  // Separators are taken from left to right: a:::b is split after the a, which leaves :b as the
  // case name. A trailing separator gives an empty name, not the class `crate`. Integration and
  // unknown checks keep their whole name, separators included.
  const Case cases[] = {
      {"tests::applies_tessmorn_fields", CheckKind::Unit,
       R"(<testcase classname="tests" name="applies_tessmorn_fields" time="0"/>)"},
      {"a::b::c", CheckKind::Unit, R"(<testcase classname="a::b" name="c" time="0"/>)"},
      {"single", CheckKind::Unit, R"(<testcase classname="crate" name="single" time="0"/>)"},
      {"a:::b", CheckKind::Unit, R"(<testcase classname="a" name=":b" time="0"/>)"},
      {"a::", CheckKind::Unit, R"(<testcase classname="a" name="" time="0"/>)"},
      {"x::say_\"&<\"", CheckKind::Unit,
       R"(<testcase classname="x" name="say_&quot;&amp;&lt;&quot;" time="0"/>)"},
      {"it::works", CheckKind::Integration,
       R"(<testcase classname="integration" name="it::works" time="0"/>)"},
      {" src/lib.cpp - read_u32 (line 5) ", CheckKind::Doc,
       R"x(<testcase classname="src/lib.cpp" name="read_u32 (line 5)" time="0"/>)x"},
      {"no separator", CheckKind::Doc,
       R"(<testcase classname="doc" name="no separator" time="0"/>)"},
      {"what::ever", CheckKind::Unknown,
       R"(<testcase classname="unknown" name="what::ever" time="0"/>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A single passing check without a time, so the tag around it is the same for each row and
    // only the testcase element differs.
    const RunScript run{1, {{check(c.name, c.kind), CheckOutcome::ok(), {}, ""}}};
    EXPECT_EQ(document_of(run), suite("0", "1", "0") + std::string(c.want) + std::string(kTail));
  }
}

TEST(JunitSink, DeclarationAtRunStartDocumentAtFinish) {
  RecordingOutput out;
  const auto sink = report::make_junit_sink(out);
  // The shuffle seed has no place in the document; the first write is the declaration alone.
  EXPECT_FALSE(sink->on_run_start(1, 42));
  // Fatal on failure, because the next line reads element 0.
  ASSERT_EQ(out.writes().size(), 1u);
  EXPECT_EQ(out.writes()[0], kDeclaration);
  EXPECT_FALSE(sink->on_check_start(check("tests::a")));
  EXPECT_FALSE(sink->on_time_limit_warning(check("tests::a")));
  EXPECT_FALSE(sink->on_result(check("tests::a"), CheckOutcome::ok(), {}, "", RunSummary{}));
  EXPECT_EQ(out.writes().size(), 1u);  // results are only recorded
  RunSummary summary;
  summary.total = 1;
  summary.passed = 1;
  const RunVerdict verdict = sink->on_run_finish(summary);
  EXPECT_FALSE(verdict.error);
  EXPECT_TRUE(verdict.success);
  // The counts in the testsuite tag are known only at the end of the run, which is why the tag
  // cannot be written before on_run_finish.
  EXPECT_EQ(out.text(), suite("0", "1", "0") +
                            R"(<testcase classname="tests" name="a" time="0"/>)" +
                            std::string(kTail));
  EXPECT_EQ(out.flushes(), 0u);
}

TEST(JunitSink, VerdictFollowsFailedCount) {
  // The counts always add up to 3: one failure leaves two passed.
  for (const std::size_t failed : {0u, 1u, 3u}) {
    SCOPED_TRACE(failed);
    RecordingOutput out;
    const auto sink = report::make_junit_sink(out);
    RunSummary summary;
    summary.total = 3;
    summary.failed = failed;
    summary.passed = 3 - failed;
    // No results were handed over, so the verdict can only come from the summary's failed count
    // and not from recorded results.
    const RunVerdict verdict = sink->on_run_finish(summary);
    EXPECT_FALSE(verdict.error);
    EXPECT_EQ(verdict.success, failed == 0);
  }
}

TEST(JunitSink, OutputErrorLeavesOnlyTheDeclaration) {
  // Room for exactly the declaration: the start succeeds and the next write fails.
  StringOutput out(kDeclaration.size());
  const auto sink = report::make_junit_sink(out);
  EXPECT_FALSE(sink->on_run_start(1, std::nullopt));
  // Succeeds although the output is full, because a result is only recorded and nothing is written
  // yet.
  EXPECT_FALSE(sink->on_result(check("tests::a"), CheckOutcome::failed(), {}, "x", RunSummary{}));
  RunSummary summary;
  summary.total = 1;
  summary.failed = 1;
  const RunVerdict verdict = sink->on_run_finish(summary);
  EXPECT_EQ(verdict.error, std::make_error_code(std::errc::no_space_on_device));
  EXPECT_FALSE(verdict.success);
  // None of the document that did not fit may be left behind the declaration.
  EXPECT_EQ(out.text(), kDeclaration);

  // With no room at all, the start of the run already reports the error.
  StringOutput none(0);
  const auto early = report::make_junit_sink(none);
  EXPECT_EQ(early->on_run_start(0, std::nullopt),
            std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(none.text(), "");
}

// A large report reaches the output in several pieces that add up to the
// document, with the only line feed at the very end.
TEST(JunitSink, LargeDocumentWrittenInPieces) {
  // 300 checks with 1,024 bytes each make more than 300,000 bytes of output alone, enough to force
  // several writes.
  const std::string output(1024, 'x');
  // Filled completely before the first descriptor is made. The descriptors refer to these strings,
  // and growing the vector later could move them.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("tests::c" + std::to_string(i));
  }
  RunScript run{names.size(), {}};
  // All checks fail, so failures and tests are both 300.
  std::string want = suite(std::to_string(names.size()), std::to_string(names.size()), "0");
  for (std::size_t i = 0; i < names.size(); ++i) {
    run.results.push_back({check(names[i]), CheckOutcome::failed(), {}, output});
    want += R"(<testcase classname="tests" name="c)" + std::to_string(i) +
            R"(" time="0"><failure type="assert"/><system-out><![CDATA[)" + output +
            "]]></system-out></testcase>";
  }
  want += kTail;
  RecordingOutput out;
  const auto sink = report::make_junit_sink(out);
  EXPECT_FALSE(drive(*sink, run).error);
  EXPECT_EQ(out.text(), want);
  // The declaration is one write, so the rest must come in at least three more.
  EXPECT_GT(out.writes().size(), 3u);
  // Leaves out the last write, the one that may hold the line feed. Writing i + 1 on the left
  // avoids a subtraction that would wrap round if nothing had been written.
  for (std::size_t i = 0; i + 1 < out.writes().size(); ++i) {
    EXPECT_EQ(out.writes()[i].find('\n'), std::string::npos) << "write " << i;
  }
}

// What a reader should find in an attribute or in system-out for `bytes`:
// the lossy UTF-8 text, with the characters XML forbids in visible form.
std::string readable(std::string_view bytes) {
  // Converts first, so that the loop sees valid UTF-8 and can recognise a character by its whole
  // byte sequence.
  const std::string text = to_utf8_lossy(bytes);
  std::string out;
  // Room for a backslash, the u, four hex digits and the closing NUL: seven bytes.
  char buffer[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // XML allows only tab, line feed and carriage return below 0x20, so these three pass
    // unchanged. The byte 0x7f is allowed too and is not touched.
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", b);
      out += buffer;
    } else if (text.compare(i, 3, "\xef\xbf\xbe") == 0 || text.compare(i, 3, "\xef\xbf\xbf") == 0) {
      // U+FFFE and U+FFFF differ only in their third byte, be or bf, so that byte picks the text.
      out += text[i + 2] == '\xbe' ? "\\ufffe" : "\\uffff";
      // Together with the loop's own step this passes all three bytes of the character.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Outputs and messages that stress the encodings; each becomes one failing
// check whose message and output both hold it.
std::vector<std::string> reader_corpus() {
  // Built byte by byte, because a literal starting with NUL would turn into an empty string.
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) {
    all_controls += static_cast<char>(c);
  }
  // XML readers turn a raw CR LF into one line feed, and raw line breaks in an attribute into
  // spaces, so these strings come back whole only if such characters are written as references.
  // U+FDD0 and U+10FFFF are noncharacters that XML still allows and must stay as they are.
  return {
      "x\n",
      "a]]>b]]]>>",
      "<?xml version=\"1.0\"?>",
      "<![CDATA[\n]]>",
      "one\r\ntwo\rthree\n\n\nfour",
      all_controls + "\x7f",
      "\xef\xbf\xbe\xef\xbf\xbf \xef\xb7\x90 \xf4\x8f\xbf\xbf",
      "\xff\xfe \xed\xa0\x80 \xc0\xaf \xe2\x82",
      "&amp; <b> \"q\" 'a' >",
      "  leading and trailing spaces  ",
      "\n",
  };
}

RunScript corpus_run() {
  // The same list on each call, so its size matches the static names, which are built only on the
  // first call.
  const std::vector<std::string> corpus = reader_corpus();
  // The descriptors refer to these names, as they refer to a static table.
  static const std::vector<std::string> names = [&] {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      v.push_back("tests::corpus_" + std::to_string(i));
    }
    return v;
  }();
  RunScript run{corpus.size(), {}};
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    // The same string serves as message and output, so one entry tests both the attribute and the
    // CDATA encoding.
    run.results.push_back({check(names[i]), CheckOutcome::failed_with(corpus[i]), {}, corpus[i]});
  }
  return run;
}

// Every document the tests above expect, plus the reader corpus.
std::vector<std::string> all_documents() {
  std::vector<std::string> docs;
  for (const DocumentCase& c : document_cases()) {
    // The expected text stands in for the sink's output, since the Documents test proves the two
    // equal.
    docs.push_back(c.want);
  }
  // The corpus has no hand-written document, so this one comes straight from the sink.
  docs.push_back(document_of(corpus_run()));
  return docs;
}

std::string write_documents(const TempDir& dir, const std::vector<std::string>& docs) {
  std::string paths;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // Each path starts with a space, so the result can be appended directly to a command.
    paths += " " + shell_quote(dir.write("doc" + std::to_string(i) + ".xml", docs[i]).string());
  }
  return paths;
}

TEST(JunitSink, DocumentsAreWellFormedAndValid) {
  if (!have_tool("xmllint")) {
    GTEST_SKIP() << "xmllint is not installed";
  }
  TempDir dir;
  const std::string paths = write_documents(dir, all_documents());
  const CommandResult wellformed = run_command("xmllint --noout" + paths);
  EXPECT_EQ(wellformed.status, 0) << wellformed.out;
  // With --noout, xmllint prints only complaints, and standard error is joined in, so even a
  // warning fails here.
  EXPECT_EQ(wellformed.out, "");

  const char* source = std::getenv("ORVEX_SOURCE_DIR");
  // Must stop the test, because a path cannot be built from a null pointer.
  ASSERT_NE(source, nullptr) << "ORVEX_SOURCE_DIR is not set";
  const std::filesystem::path schema =
      std::filesystem::path(source) / ".." / "shared" / "junit.xsd";
  // The check for well-formed documents has already run, so a missing schema skips only the
  // validation, and an earlier failure still counts.
  if (!std::filesystem::exists(schema)) {
    GTEST_SKIP() << "no schema at " << schema;
  }
  const CommandResult valid =
      run_command("xmllint --noout --schema " + shell_quote(schema.string()) + paths);
  // Only the status is checked, as xmllint reports each valid file by name and the output is
  // therefore not empty.
  EXPECT_EQ(valid.status, 0) << valid.out;
}

TEST(JunitSink, ReadersGetTheTextBack) {
  if (!have_tool("python3")) {
    GTEST_SKIP() << "python3 is not installed";
  }
  TempDir dir;
  const auto doc = dir.write("corpus.xml", document_of(corpus_run()));
  // Prints hex, so that line breaks and control characters in the values cannot disturb the output
  // lines. itertext joins the text of all the sections and references in system-out. A missing
  // system-out prints as empty, which never matches here because no corpus entry is empty.
  const auto script = dir.write("read.py", R"(import sys
import xml.etree.ElementTree as ET
with open(sys.argv[1], "rb") as f:
    data = f.read()
assert data.count(b"\n") == 1 and data.endswith(b"\n"), "not one line"
for case in ET.fromstring(data).iter("testcase"):
    out = case.find("system-out")
    print(case.find("failure").get("message").encode("utf-8").hex(),
          ("".join(out.itertext()) if out is not None else "").encode("utf-8").hex())
)");
  const CommandResult r =
      run_command("python3 " + shell_quote(script.string()) + " " + shell_quote(doc.string()));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string want;
  for (const std::string& s : reader_corpus()) {
    // Message and output hold the same string, so both columns expect the same hex.
    want += hex(readable(s)) + " " + hex(readable(s)) + "\n";
  }
  EXPECT_EQ(r.out, want);
}

}  // namespace
}  // namespace runner::testing
