// Reading the cases and times back from a JUnit report, and the names a
// check's case is reported under.
#include "runner/report/junit_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner::report {
namespace {

// Flattens either outcome into one string, so a table row can expect cases or an error with the
// same comparison. A report without cases gives an empty string.
std::string describe(const std::variant<std::vector<JunitCaseTime>, JunitReadError>& read) {
  if (const auto* error = std::get_if<JunitReadError>(&read)) {
    return "error: " + error->reason + " at byte " + std::to_string(error->offset);
  }
  std::string text;
  for (const JunitCaseTime& c : std::get<std::vector<JunitCaseTime>>(read)) {
    // A case reads [class|name|nanoseconds], such as [t|a|250000000]. A dash stands for a missing
    // time, which keeps it apart from a time of 0.
    text += "[" + c.class_name + "|" + c.case_name + "|" +
            (c.nanos ? std::to_string(*c.nanos) : "-") + "]";
  }
  return text;
}

TEST(ReadJunitCaseTimes, ReadsEveryCaseAndStepsOverTheRest) {
  struct Case {
    const char* name;
    std::string document;
    std::string want;
  };
  // Times are given in seconds and come back as whole nanoseconds: 0.25 gives 250000000 and 2e-3
  // gives 2000000. A testcase tag inside a CDATA section or a comment is text and must not be
  // counted. A missing classname reads as an empty string, whereas a missing time stays absent.
  const Case cases[] = {
      {"a report file of this runner",
       R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="prog" )"
       R"(tests="2" time="0.25" ><testcase classname="t" name="a" time="0.25"/>)"
       R"(<testcase classname="t" name="b" time="0.000000001"><failure message="x" )"
       R"(type="assert"><![CDATA[<testcase name="inside" time="9"/>]]></failure></testcase>)"
       R"(<system-out/><system-err/></testsuite></testsuites>)",
       "[t|a|250000000][t|b|1]"},
      {"references, single quotes, spaces and line breaks",
       "<testsuite>\n  <testcase classname = 'a&amp;b' name=\"&lt;&#xFC;&#252;&quot;&apos;&gt;\"\n"
       "    time=\" 1.5 \" />\n</testsuite>",
       "[a&b|<\xc3\xbc\xc3\xbc\"'>|1500000000]"},
      {"comments, declarations, exponents, no classname and no time",
       "<!DOCTYPE x><!-- <testcase name='no'/> --><testsuites><testcase name='n' time='2e-3'/>"
       "<testcase name='m'></testcase></testsuites>",
       "[|n|2000000][|m|-]"},
      {"no case", "<testsuites/>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(read_junit_case_times(c.document)), c.want);
  }
}

TEST(ReadJunitCaseTimes, SaysWhatIsWrongAndWhere) {
  struct Case {
    std::string document;
    std::string want;
  };
  // Offsets count bytes from 0. The opening testsuite tag takes 11, so a fault of the whole
  // testcase, such as a missing name or a bad time, is reported at 11. Faults inside an attribute
  // point closer: in the bogus reference row the value starts at 27 with the letter a, and the
  // ampersand stands at 28. An element left open is reported at the end of the document.
  const Case cases[] = {
      {"", "error: no element at byte 0"},
      {"not xml", "error: no element at byte 7"},
      {"<results/>",
       "error: the root element `results` instead of testsuites or testsuite at byte 0"},
      {"<testsuite>", "error: the element `testsuite` is not closed at byte 11"},
      {"<testsuite></testsuites>",
       "error: the end tag `testsuites` closes no open element at byte 11"},
      {"<testsuite/><testsuite/>", "error: a second root element at byte 12"},
      {"<testsuite><testcase time='1'/></testsuite>",
       "error: a testcase without a name at byte 11"},
      {"<testsuite><testcase name='a' time='-1'/></testsuite>",
       "error: the time `-1` is not a number of seconds at byte 11"},
      {"<testsuite><testcase name='a' time='1s'/></testsuite>",
       "error: the time `1s` is not a number of seconds at byte 11"},
      {"<testsuite><testcase name='a' time='nan'/></testsuite>",
       "error: the time `nan` is not a number of seconds at byte 11"},
      {"<testsuite><testcase name='a&bogus;'/></testsuite>",
       "error: unknown reference `&bogus;` at byte 28"},
      {"<testsuite><testcase name='a&#0;'/></testsuite>",
       "error: unknown reference `&#0;` at byte 28"},
      {"<testsuite><testcase name='a & b'/></testsuite>", "error: malformed reference at byte 29"},
      {"<testsuite><testcase name=a/></testsuite>",
       "error: attribute value without quotes at byte 26"},
      {"<testsuite><testcase name='a<b'/></testsuite>",
       "error: `<` in an attribute value at byte 28"},
      {"<testsuite><testcase name='a/></testsuite>",
       "error: unterminated attribute value at byte 26"},
      {"<testsuite><testcase name", "error: malformed attribute at byte 21"},
      {"<testsuite><!-- x", "error: unterminated comment at byte 11"},
      {"<testsuite><![CDATA[ x", "error: unterminated CDATA section at byte 11"},
  };
  for (const Case& c : cases) {
    // The document itself labels a failure, as these rows have no name.
    SCOPED_TRACE(c.document);
    EXPECT_EQ(describe(read_junit_case_times(c.document)), c.want);
  }
}

TEST(JunitCaseKey, IsWhatTheReportFileGivesBack) {
  struct Case {
    std::string name;
    CheckKind kind;
    std::string class_name, case_name;
  };
  // A unit name splits at its last separator, and without one the class is `crate`. A doc name is
  // trimmed and split at the spaced dash. The other kinds use the kind as the class and keep the
  // whole name. Invalid bytes are already replaced in the key, but markup characters stay
  // unescaped, because reading a report undoes the escapes.
  const Case cases[] = {
      {"a::b::c", CheckKind::Unit, "a::b", "c"},
      {"alone", CheckKind::Unit, "crate", "alone"},
      {"x::\xc3\xbc & <y>", CheckKind::Unit, "x", "\xc3\xbc & <y>"},
      {"bad \xff byte", CheckKind::Integration, "integration", "bad \xef\xbf\xbd byte"},
      {" src/a.rs - f (line 3) ", CheckKind::Doc, "src/a.rs", "f (line 3)"},
      {"tab\there", CheckKind::Unknown, "unknown", "tab\there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only name and kind are set, so the key has to come from these two alone.
    CheckDesc desc;
    desc.name = c.name;
    desc.check_kind = c.kind;
    // The class comes first in the pair, then the case name.
    EXPECT_EQ(junit_case_key(desc), std::make_pair(c.class_name, c.case_name));
  }
}

}  // namespace
}  // namespace runner::report
