// The text rules of the machine-readable reports, and a differential check
// of the lossy UTF-8 conversion they rely on.
#include "runner/report/markup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/model/utf8.hpp"
#include "tests/report/machine/fixtures.hpp"

namespace runner::testing {
namespace {

using namespace std::string_view_literals;

// The whole text read as a double; NaN when it is not one number.
double read_double(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nan("");
  }
  return value;
}

TEST(AppendReal, ShortestPlainDecimal) {
  struct Case {
    double value;
    std::string want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {2.5, "2.5"},
      {0.001234567, "0.001234567"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1.0, "1"},
      {10.0, "10"},
      {1234.5, "1234.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      // The smallest and the largest finite doubles, written out in full.
      {5e-324, "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      // A duration as the reports convert it: 1 s + 1 ns.
      {1.000000001, "1.000000001"},
      {4294967296.5, "4294967296.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out = "x";
    report::append_real(out, c.value);
    EXPECT_EQ(out, "x" + c.want);
    // Whatever was written reads back as the same double.
    EXPECT_EQ(read_double(out.substr(1)), c.value);
  }
}

TEST(AppendReal, RoundTripsRandomDoubles) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    double value = 0;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) {
      continue;
    }
    std::string out;
    report::append_real(out, value);
    ASSERT_EQ(out.find_first_of("eE+"), std::string::npos) << out;
    ASSERT_EQ(read_double(out), value) << out;
    // Never a trailing zero after the point, never a point at the end.
    if (out.find('.') != std::string::npos) {
      ASSERT_NE(out.back(), '0') << out;
      ASSERT_NE(out.back(), '.') << out;
    }
  }
}

TEST(AppendUint, Decimal) {
  std::string out;
  report::append_uint(out, 0);
  out += ' ';
  report::append_uint(out, 42);
  out += ' ';
  report::append_uint(out, 18446744073709551615u);
  EXPECT_EQ(out, "0 42 18446744073709551615");
}

struct EscapeCase {
  std::string_view name;
  std::string_view in;
  std::string_view want;
};

TEST(AppendJsonString, EscapingTable) {
  const EscapeCase cases[] = {
      {"empty", "", R"("")"},
      {"plain", "tests::a b", R"("tests::a b")"},
      {"quote_and_backslash", R"(say "\")", R"("say \"\\\"")"},
      {"named_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other_controls", "\x00\x01\x0b\x0e\x1b\x1f"sv, R"("\u0000\u0001\u000b\u000e\u001b\u001f")"},
      {"delete", "\x7f", R"("\u007f")"},
      {"slash_and_space_kept", "/ ~", R"("/ ~")"},
      {"non_ascii_kept", "\xce\xbb \xf0\x9f\x98\x80 \xef\xbf\xbf",
       "\"\xce\xbb \xf0\x9f\x98\x80 \xef\xbf\xbf\""},
      {"ill_formed_replaced",
       "a\xff"
       "b\xe2\x82",
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\""},
      {"ill_formed_then_control", "\xc3\n", "\"\xef\xbf\xbd\\n\""},
      // Past the first eight bytes, and in the bytes after the last whole eight.
      {"ill_formed_in_second_word",
       "12345678a\xff"
       "bcdefgh",
       "\"12345678a\xef\xbf\xbd"
       "bcdefgh\""},
      {"ill_formed_in_tail", "12345678\xff", "\"12345678\xef\xbf\xbd\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    report::append_json_string(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(AppendXmlAttribute, EscapingTable) {
  const EscapeCase cases[] = {
      {"plain", "tests", "tests"},
      {"markup", R"(a & b < c > d "e" 'f')", "a &amp; b &lt; c > d &quot;e&quot; 'f'"},
      {"line_breaks_and_tab", "one\ntwo\r\nthree\tfour", "one&#xA;two&#xD;&#xA;three&#x9;four"},
      {"illegal_controls", "\x00\x01\x08\x0b\x0c\x0e\x1b\x1f"sv,
       R"(\u0000\u0001\u0008\u000b\u000c\u000e\u001b\u001f)"},
      {"delete_kept", "\x7f", "\x7f"},
      {"nonchars", "\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\\ufffe\\uffff\xef\xbf\xbd"},
      {"ill_formed_replaced", "\xff<", "\xef\xbf\xbd&lt;"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    report::append_xml_attribute(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(AppendCdata, EncodingTable) {
  const EscapeCase cases[] = {
      {"plain", "hello", "<![CDATA[hello]]>"},
      {"inner_line_feed", "a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
      {"final_line_feed_keeps_last_section", "x\n", "<![CDATA[x]]>&#xA;<![CDATA[]]>"},
      {"leading_line_feed_keeps_first_section", "\nx", "<![CDATA[]]>&#xA;<![CDATA[x]]>"},
      {"empty_middle_sections_removed", "a\n\n\nb", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>"},
      {"only_line_feeds", "\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
      {"section_end", "]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
      {"section_end_twice", "]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"section_end_after_bracket", "]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
      {"processing_instruction", "<?xml", "<![CDATA[<]]><![CDATA[?xml]]>"},
      {"section_end_then_pi", "]]><?", "<![CDATA[]]]]><![CDATA[><]]><![CDATA[?]]>"},
      {"section_end_then_line_feed", "]]>\n", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
      {"markup_kept_inside", "<a & b>", "<![CDATA[<a & b>]]>"},
      // A literal "<![CDATA[" in the output is text, not an empty section.
      {"literal_section_start_kept", "<![CDATA[\n", "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
      // A carriage return inside CDATA would reach readers as a line feed.
      {"carriage_return", "a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
      {"tab_kept", "a\tb", "<![CDATA[a\tb]]>"},
      {"illegal_controls", "\x1b[1m\x00"sv, R"(<![CDATA[\u001b[1m\u0000]]>)"},
      {"nonchar",
       "a\xef\xbf\xbe"
       "b",
       R"(<![CDATA[a\ufffeb]]>)"},
      {"delete_kept", "\x7f", "<![CDATA[\x7f]]>"},
      {"ill_formed_replaced", "\xe0\x80]]>", "<![CDATA[\xef\xbf\xbd\xef\xbf\xbd]]]]><![CDATA[>]]>"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    report::append_cdata(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// The report file writes every character outside ASCII as a reference, in
// attributes and between CDATA sections, so readers that guess the encoding
// from the bytes get the same text.
TEST(AsciiReferences, AttributeAndCdataTable) {
  struct Case {
    std::string_view name;
    std::string_view in;
    std::string_view attribute;
    std::string_view cdata;
  };
  const Case cases[] = {
      {"ascii_unchanged", "a<b", "a&lt;b", "<![CDATA[a<b]]>"},
      {"two_bytes", "\xc3\xa9t\xc3\xa9", "&#xE9;t&#xE9;",
       "<![CDATA[]]>&#xE9;<![CDATA[t]]>&#xE9;<![CDATA[]]>"},
      {"three_and_four_bytes", "\xe2\x82\xac\xf0\x9f\x98\x80", "&#x20AC;&#x1F600;",
       "<![CDATA[]]>&#x20AC;&#x1F600;<![CDATA[]]>"},
      {"replacement_of_ill_formed", "x\xff", "x&#xFFFD;", "<![CDATA[x]]>&#xFFFD;<![CDATA[]]>"},
      // Not allowed in XML even as references: the visible escape stays.
      {"nonchar_stays_visible", "\xef\xbf\xbe", "\\ufffe", "<![CDATA[\\ufffe]]>"},
      {"next_to_line_feed", "\xc3\xa9\n", "&#xE9;&#xA;", "<![CDATA[]]>&#xE9;&#xA;<![CDATA[]]>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string attribute;
    report::append_xml_attribute(attribute, c.in, report::XmlChars::AsciiReferences);
    EXPECT_EQ(attribute, c.attribute);
    std::string cdata;
    report::append_cdata(cdata, c.in, report::XmlChars::AsciiReferences);
    EXPECT_EQ(cdata, c.cdata);
  }
}

// The encoding as a chain of whole-text replacements, for texts without
// "<![CDATA[", carriage returns or characters XML forbids, where the writer
// must agree with it exactly.
std::string cdata_by_replacement(std::string text) {
  const auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos;
         at = hit + from.size()) {
      out.append(text, at, hit - at);
      out.append(to);
    }
    out.append(text, at);
    text = out;
  };
  replace_all("]]>", "]]]]><![CDATA[>");
  replace_all("<?", "<]]><![CDATA[?");
  replace_all("\n", "]]>&#xA;<![CDATA[");
  replace_all("<![CDATA[]]>", "");
  return "<![CDATA[" + text + "]]>";
}

TEST(AppendCdata, AgreesWithReplacementChain) {
  // Built from the pieces that interact, so splits fall next to each other.
  const std::string_view pieces[] = {"]", "]]", ">", "<", "?", "\n", "a", "]]>", "<?", "!["};
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 10);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      text += pieces[pick(random)];
    }
    if (text.find("<![CDATA[") != std::string::npos) {
      continue;
    }
    std::string out;
    report::append_cdata(out, text);
    ASSERT_EQ(out, cdata_by_replacement(text)) << "text: " << hex(text);
  }
}

// Written in pieces through a drain, the CDATA form is the same bytes at
// every chunk size, also for two pieces taken as one text (output, then the
// runner's note), and the drain is handed nothing after its first error.
TEST(AppendCdataDrained, SameBytesAtEveryChunkSize) {
  const std::string texts[] = {"",
                               "hello",
                               "a\n\n\nb",
                               "]]>\n",
                               "x\n",
                               "<?xml]]]>",
                               std::string(1000, 'z') + "\n\xe0\x80" + std::string(300, 'y'),
                               "\x1b[1m\xef\xbf\xbe"};
  for (const std::string& text : texts) {
    for (const report::XmlChars chars :
         {report::XmlChars::Utf8, report::XmlChars::AsciiReferences}) {
      std::string want = "head";
      report::append_cdata(want, text + "note: done", chars);
      for (const std::size_t chunk :
           {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{100000}}) {
        SCOPED_TRACE(hex(text.substr(0, 40)) + " chunk " + std::to_string(chunk));
        std::string written;
        std::size_t largest = 0;
        const report::CdataDrain drain = [&](std::string& pending) {
          largest = std::max(largest, pending.size());
          written += pending;
          pending.clear();
          return std::error_code();
        };
        std::string out = "head";
        const std::string_view pieces[] = {text, "note: done"};
        ASSERT_FALSE(report::append_cdata_drained(out, pieces, chars, chunk, drain));
        EXPECT_EQ(written + out, want);
        // Below a chunk is kept, then at most a chunk of text or one
        // character reference is added before the drain.
        EXPECT_LT(largest, 2 * chunk + 16);
        EXPECT_LT(out.size(), 2 * chunk + 16);
      }
    }
  }
  int calls = 0;
  const report::CdataDrain failing = [&](std::string& pending) {
    ++calls;
    pending.clear();
    return std::make_error_code(std::errc::no_space_on_device);
  };
  std::string out;
  const std::string big(10000, 'q');
  const std::string_view pieces[] = {big};
  EXPECT_EQ(report::append_cdata_drained(out, pieces, report::XmlChars::Utf8, 100, failing),
            std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(calls, 1);
}

// Byte strings that are mostly almost UTF-8: lead bytes of every class,
// their boundary second bytes, continuation bytes, and truncations.
std::vector<std::string> generate_byte_strings(std::size_t count) {
  const std::uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                      0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                      0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::mt19937_64 random(20240601);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(interesting) - 1);
  std::uniform_int_distribution<int> continuation(0x80, 0xBF);
  std::uniform_int_distribution<int> any(0x00, 0xFF);
  std::vector<std::string> strings;
  strings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    for (std::size_t n = length(random); n > 0; --n) {
      const int roll = percent(random);
      int b = 0;
      if (roll < 45) {
        b = interesting[pick(random)];
      } else if (roll < 85) {
        b = continuation(random);
      } else {
        b = any(random);
      }
      s += static_cast<char>(static_cast<std::uint8_t>(b));
    }
    strings.push_back(std::move(s));
  }
  return strings;
}

TEST(Utf8Lossy, AgreesWithPythonDecoder) {
  if (!have_tool("python3")) {
    GTEST_SKIP() << "python3 is not installed";
  }
  const std::vector<std::string> strings = generate_byte_strings(20000);
  std::string input;
  for (const std::string& s : strings) {
    input += hex(s) + "\n";
  }
  TempDir dir;
  const auto file = dir.write("bytes.hex", input);
  const auto script = dir.write("decode.py", R"(import sys
with open(sys.argv[1]) as f:
    for line in f:
        raw = bytes.fromhex(line.strip())
        print(raw.decode("utf-8", "replace").encode("utf-8").hex())
)");
  const CommandResult r =
      run_command("python3 " + shell_quote(script.string()) + " " + shell_quote(file.string()));
  ASSERT_EQ(r.status, 0) << r.out;
  std::size_t at = 0;
  std::size_t mismatches = 0;
  for (const std::string& s : strings) {
    const std::size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "python3 gave fewer lines than inputs";
    const std::string want = r.out.substr(at, end - at);
    at = end + 1;
    const std::string got = hex(to_utf8_lossy(s));
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << "input " << hex(s) << ": got " << got << ", python3 " << want;
    }
    EXPECT_EQ(is_valid_utf8(s), got == hex(s)) << "input " << hex(s);
  }
  EXPECT_EQ(at, r.out.size());
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace runner::testing
