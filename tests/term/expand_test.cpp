// The parameterized-string interpreter: defined cases, then differential
// runs against the system's terminal library over the real database and
// over generated strings.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runner/term/lookup.hpp"
#include "runner/term/terminfo.hpp"
#include "tests/term/fixtures.hpp"
#include "tests/term/tinfo_oracle.hpp"

namespace term_test {
namespace {

using runner::term::expand;
using runner::term::Param;
using Params = std::vector<Param>;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

struct ExpandCase {
  std::string_view name;
  std::string cap;
  Params params;
  std::optional<std::string> want;
  bool library_agrees;  // the system library gives the same result
};

const ExpandCase kExpandCases[] = {
    {"plain_text", "\x1b[m", {}, "\x1b[m", true},
    {"percent", "100%%", {}, "100%", true},
    {"setaf", "\x1b[3%p1%dm", {5}, "\x1b[35m", true},
    {"cup_increments_both", "\x1b[%i%p1%d;%p2%dH", {4, 9}, "\x1b[5;10H", true},
    {"increment_counts_once", "%i%i%p1%d,%p2%d", {1, 1}, "2,2", true},
    {"increment_skips_strings", "%i%p1%s%p2%d", {"a", 1}, "a2", true},
    {"else_if_first", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {1}, "a", true},
    {"else_if_second", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {2}, "b", true},
    {"else_if_last", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {3}, "c", true},
    {"nested_conditional_skipped", "%?%p1%t%?%p2%tx%ey%;%ez%;!", {0, 1}, "z!", true},
    {"nested_conditional_taken", "%?%p1%t%?%p2%tx%ey%;%ez%;!", {1, 0}, "y!", true},
    {"then_without_else", "[%?%p1%tyes%;]", {0}, "[]", true},
    {"arithmetic",
     "%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d",
     {17, 5},
     "22 12 85 3 2",
     true},
    {"negative_division_truncates", "%p1%p2%/%d %p1%p2%m%d", {-17, 5}, "-3 -2", true},
    {"division_by_zero_is_zero", "%p1%{0}%/%d %p1%{0}%m%d", {5}, "0 0", true},
    {"bits_and_logic",
     "%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%p2%A%d %p1%{0}%O%d",
     {12, 10},
     "8 14 6 1 1",
     true},
    {"comparisons", "%p1%p2%<%d%p1%p2%>%d%p1%p2%=%d", {3, 7}, "100", true},
    {"unary", "%p1%!%d %p1%~%d %{0}%!%d", {5}, "0 -6 1", true},
    {"wraps_at_32_bits", "%p1%p1%*%d %{4294967297}%d", {65536}, "0 1", false},
    {"char_constant", "%'A'%d %'%'%c", {}, "65 %", true},
    {"char_zero_is_sent_as_0x80", "%p1%c", {0}, "\x80", true},
    {"char_low_byte", "%p1%c", {300}, ",", true},
    {"char_ignores_width", "%p1%5c|", {65}, "A|", true},
    {"strings", "%p1%s|%p1%l%d|%{3}%l%d", {"hello"}, "hello|5|0", true},
    {"string_format", "[%p1%:-8.3s][%p1%8s][%p1%.0s]", {"hello"}, "[hel     ][   hello][]", true},
    {"string_as_number_is_zero", "%p1%s%p1%d", {"ab"}, "ab0", true},
    {"number_as_string_is_empty", "[%p1%{3}%s]", {"ab"}, "[]", true},
    {"dynamic_vars_start_at_zero", "%gz%d%p1%Pz%gz%d", {7}, "07", true},
    {"static_vars", "%p1%PA%gA%gA%+%d%p2%PZ%gZ%d", {4, 9}, "89", true},
    {"underflow_pops_zero", "%p1%Pa%d%ga%p2%+%d", {7, 1}, "08", true},
    {"missing_params_are_zero", "%p3%d%p9%d", {}, "00", true},
    {"padding_passes_through", "$<5>%p1%d$<2*/>", {2}, "$<5>2$<2*/>", true},
    {"number_formats",
     "%p1%x %p1%X %p1%o %p1%#x %p1%#o %p1%5d| %p1%-5d|",
     {255},
     "ff FF 377 0xff 0377   255| 5d|",
     true},
    {"colon_flags",
     "%p1%:-5d|%p1%:-#6x|%p1% d|%p1%05d|%p1%.3d|%p1%8.3x|",
     {42},
     "42   |0x2a  | 42|00042|042|     02a|",
     true},
    {"negative_numbers", "%p1%d %p1%5d %p1%05d %p1%x", {-42}, "-42   -42 -0042 ffffffd6", true},
    {"zero_precision_zero", "[%p1%.0d][%p1%#.0x][%p1%#.0o]", {0}, "[][][0]", true},
    {"too_wide_drops_the_format", "%p1%10001d|%p1%.3.4d", {5}, "5|5", true},
    {"widest_allowed", "%p1%10000d", {5}, std::string(9999, ' ') + "5", true},
    {"plus_flag_after_colon", "%p1%:+d %p1%:+5d|%p2%:+d", {5, -5}, "+5    +5|-5", false},
    {"minus_without_colon_subtracts", "%p1%p2%-%d", {9, 4}, "5", true},
    {"stack_of_twenty", repeat("%p1", 20) + repeat("%d", 21), {3}, repeat("3", 20) + "0", true},
    // Malformed strings give no result.
    {"unknown_code", "%p1%q", {1}, std::nullopt, false},
    {"lone_percent_at_end", "ab%", {}, std::nullopt, false},
    {"param_without_digit", "%p", {}, std::nullopt, false},
    {"param_zero", "%p0%d", {}, std::nullopt, false},
    {"param_letter", "%pa%d", {}, std::nullopt, false},
    {"unterminated_constant", "%{12", {}, std::nullopt, false},
    {"empty_constant", "%{}%d", {}, std::nullopt, false},
    {"negative_constant", "%{-1}%d", {}, std::nullopt, false},
    {"unterminated_char", "%'a", {}, std::nullopt, false},
    {"variable_without_name", "%p1%P", {1}, std::nullopt, false},
    {"variable_bad_name", "%p1%P1", {1}, std::nullopt, false},
    {"get_bad_name", "%g!%d", {}, std::nullopt, false},
    {"format_before_operator", "%p1%p2%5+%d", {1, 2}, std::nullopt, false},
    {"format_before_percent", "%5%", {}, std::nullopt, false},
    {"flag_after_width", "%p1%5#d", {1}, std::nullopt, false},
    {"stack_overflow", repeat("%p1", 21), {3}, std::nullopt, false},
    {"result_too_long", repeat("%p1%10000d", 7), {5}, std::nullopt, false},
};

TEST(Expand, Cases) {
  for (const ExpandCase& c : kExpandCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expand(c.cap, c.params), c.want);
    if (c.library_agrees) {
      EXPECT_EQ(oracle_expand(c.cap, c.params), c.want);
    }
  }
}

// The library's result is a C string and ends at the first NUL.
std::optional<std::string> as_c_string(std::optional<std::string> s) {
  if (s) {
    s->resize(std::min(s->size(), s->find('\0')));
  }
  return s;
}

// True when a capability may take a string parameter: the library would
// then read a number as an address, so such strings are left out.
bool may_take_string(std::string_view cap) {
  for (std::size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] != '%') {
      continue;
    }
    std::size_t j = i + 1;
    while (j < cap.size() &&
           std::string_view(":-+# .0123456789").find(cap[j]) != std::string_view::npos) {
      ++j;
    }
    if (j < cap.size() && (cap[j] == 's' || cap[j] == 'l')) {
      return true;
    }
  }
  return false;
}

// Why `cap` lies outside the standard's language, or nullopt. Ours gives no
// result for such a string; the library drops the directive it does not know
// and goes on, a leniency the standard does not define. The database has
// two: the experimental "xm" of xterm+sm+1005 writes %u for a coordinate sent
// as UTF-8, which is no conversion of the standard, and the "sgr0" of tvi9065
// ends in "\E%" for ESC % without doubling the %.
std::optional<std::string> outside_the_language(std::string_view cap) {
  // Every character that may follow a % in the standard's language.
  static constexpr std::string_view kDirectiveStarts =
      "%:# .0123456789doxXscpPg'{l+-*/m&|^=<>AO!~i?te;";
  for (std::size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] != '%') {
      continue;
    }
    if (++i == cap.size()) {
      return "a % ends the string and introduces nothing";
    }
    // What a directive carries after this character never starts one
    // itself: a character constant of % is followed by its closing quote.
    if (kDirectiveStarts.find(cap[i]) == std::string_view::npos) {
      return std::string("%") + cap[i] + " is no directive of the standard";
    }
  }
  return std::nullopt;
}

// The strings of the database that lie outside the language, and strings
// inside it whose directives carry a % or a character the scan must skip.
struct LanguageCase {
  std::string_view name;
  std::string cap;
  std::optional<std::string> outside;
  std::string library;  // the library's lenient result with no parameters
};

const LanguageCase kLanguageCases[] = {
    {"xterm_sm_1005_xm", "\x1b[M%?%p4%t3%e%p3%' '%+%c%;%p2%'!'%+%u%p1%'!'%+%u",
     "%u is no directive of the standard", "\x1b[M "},
    {"tvi9065_sgr0", "\x1bG0\x1b%", "a % ends the string and introduces nothing", "\x1bG0\x1b"},
    {"percent_in_char_constant", "%'%'%c%'u'%c", std::nullopt, "%u"},
    {"doubled_percent_then_u", "100%%u", std::nullopt, "100%u"},
    {"constant_then_u", "%{117}%cu", std::nullopt, "uu"},
    {"variables_named_u", "%{1}%Pu%gu%d%{2}%PU%gU%d", std::nullopt, "12"},
};

TEST(ExpandDifferential, StringsOutsideTheLanguageAreKnown) {
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outside_the_language(c.cap), c.outside);
    EXPECT_EQ(oracle_expand(c.cap, {}), c.library);
    if (c.outside) {
      EXPECT_EQ(expand(c.cap, {}), std::nullopt);
    } else {
      EXPECT_EQ(expand(c.cap, {}), c.library);
    }
  }
}

std::vector<Params> colour_params() {
  std::vector<Params> out;
  for (int i = 0; i < 300; ++i) {
    out.push_back({i});
  }
  for (int i : {1000, 65535, 65536, 16777215, -1, -8}) {
    out.push_back({i});
  }
  return out;
}

std::vector<Params> cursor_params() {
  std::vector<Params> out;
  for (int row : {0, 1, 9, 10, 23, 24, 79, 80, 95, 99, 100, 223, 255, 1000}) {
    for (int col : {0, 1, 9, 31, 79, 80, 94, 95, 96, 127, 200, 255, 999}) {
      out.push_back({row, col});
    }
  }
  return out;
}

std::vector<Params> attribute_params() {
  std::vector<Params> out;
  for (int bitsets = 0; bitsets < 512; ++bitsets) {
    Params p;
    for (int bit = 0; bit < 9; ++bit) {
      p.emplace_back(std::in_place_type<std::int32_t>, (bitsets >> bit) & 1);
    }
    out.push_back(p);
  }
  return out;
}

const std::vector<Params> kGeneralParams = {{},
                                            {0, 0, 0},
                                            {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                            {24, 80, 7, 1, 0, 3},
                                            {255, 1000, 65535, 2},
                                            {-1, -2, 300}};

TEST(ExpandDifferential, SystemDatabaseStrings) {
  const std::vector<Params> colours = colour_params();
  const std::vector<Params> cursors = cursor_params();
  const std::vector<Params> attributes = attribute_params();
  const std::vector<Params> none = {{}};
  std::size_t compared = 0;
  for (const DatabaseEntry& e : system_database_entries()) {
    auto bytes = runner::term::read_terminfo_file(e.file.string());
    ASSERT_TRUE(bytes.has_value());
    auto caps = runner::term::parse_terminfo(*bytes);
    ASSERT_TRUE(caps.has_value()) << e.file;
    for (const auto& [cap, value] : caps->strings) {
      const std::vector<Params>* sets = &kGeneralParams;
      if (cap == "setaf" || cap == "setab" || cap == "setf" || cap == "setb") {
        sets = &colours;
      } else if (cap == "cup") {
        sets = &cursors;
      } else if (cap == "sgr") {
        sets = &attributes;
      } else if (cap == "sgr0" || cap == "op") {
        sets = &none;
      } else if (may_take_string(value) || value.find("%p") == std::string::npos) {
        // Strings without %p are input formats or need no parameters; the
        // library treats parameters of those in its own way.
        continue;
      }
      for (const Params& p : *sets) {
        SCOPED_TRACE(e.name + " " + cap);
        const std::optional<std::string> ours = as_c_string(expand(value, p));
        const std::optional<std::string> library = oracle_expand(value, p);
        if (ours != library) {
          if (const std::optional<std::string> outside = outside_the_language(value)) {
            EXPECT_EQ(ours, std::nullopt) << *outside;
            continue;
          }
        }
        ASSERT_EQ(ours, library);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 10000u);
}

// Generates well-formed strings over the whole language, with each
// parameter a number or a string. A string parameter is only ever
// converted by %s or %l right after its own %p, which is how the library
// decides that a parameter is a string.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string make(Params& params) {
    params.clear();
    numeric_.clear();
    strings_.clear();
    converted_.clear();
    for (int i = 1; i <= 9; ++i) {
      if (chance(25)) {
        strings_.push_back(i);
        params.emplace_back(random_text(0, 12));
      } else {
        numeric_.push_back(i);
        params.emplace_back(random_number());
      }
    }
    out_.clear();
    leftovers_ = 0;
    // A %p anywhere keeps the library away from its treatment of strings
    // without one.
    if (numeric_.empty() || chance(30)) {
      out_ += "%p1%Py";
    }
    const int count = 1 + pick(8);
    for (int i = 0; i < count; ++i) {
      statement(0);
    }
    if (out_.find("%p") == std::string::npos) {
      out_ += "%p1%Py";
    }
    // A string parameter never converted by %s or %l is a number to the
    // library; it becomes one here too.
    for (int i : strings_) {
      if (converted_.count(i) == 0) {
        params[static_cast<std::size_t>(i - 1)] = random_number();
      }
    }
    return out_;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  std::int32_t random_number() {
    switch (pick(5)) {
    case 0:
      return pick(3) - 1;
    case 1:
      return pick(256);
    case 2:
      return 250 + pick(20);
    case 3:
      return pick(200001) - 100000;
    default:
      return pick(70000);
    }
  }

  std::string random_text(int min, int max) {
    static constexpr std::string_view kAlphabet =
        "abcXYZ0123456789 ;[]$<>*/,.!?:#-+'{}\x1b\x07\x7f\x80\xc3\xa9\xff";
    std::string s;
    const int n = min + pick(max - min + 1);
    for (int i = 0; i < n; ++i) {
      s += kAlphabet[static_cast<std::size_t>(pick(static_cast<int>(kAlphabet.size())))];
    }
    return s;
  }

  std::string param(const std::vector<int>& from) {
    return "%p" +
           std::to_string(from[static_cast<std::size_t>(pick(static_cast<int>(from.size())))]);
  }

  // %p of a string parameter followed by %s or %l (`conversion`).
  std::string converted_string(std::string_view conversion) {
    const int i = strings_[static_cast<std::size_t>(pick(static_cast<int>(strings_.size())))];
    converted_.insert(i);
    return "%p" + std::to_string(i) + std::string(conversion);
  }

  char variable() {
    // 'y' is kept for the %p guard of make().
    const char v = static_cast<char>((chance(50) ? 'a' : 'A') + pick(24));
    return v;
  }

  std::string format_spec(bool for_string) {
    if (chance(50)) {
      return "";
    }
    std::string directive;
    const bool colon = chance(40);
    if (colon) {
      directive += ':';
      if (chance(60)) {
        directive += '-';
      }
    }
    if (!for_string && chance(30)) {
      directive += '#';
    }
    if (chance(20)) {
      directive += ' ';
    }
    if (chance(25)) {
      directive += '0';
    }
    if (chance(60)) {
      directive += std::to_string(1 + pick(20));
    }
    if (chance(40)) {
      directive += '.';
      if (chance(80)) {
        directive += std::to_string(pick(12));
      }
    }
    if (chance(2)) {
      directive = chance(50) ? "10001" : ".2.3";
    }
    return directive;
  }

  // Pushes exactly one value; `depth` bounds the stack the expression uses.
  void expression(int depth) {
    const int kind = depth >= 3 ? pick(6) : pick(10);
    switch (kind) {
    case 0:
    case 1:
      out_ += numeric_.empty() ? "%{7}" : param(numeric_);
      break;
    case 2:
      out_ += "%{" + std::to_string(chance(80) ? pick(300) : pick(100000000)) + "}";
      break;
    case 3: {
      std::string c = random_text(1, 1);
      out_ += "%'" + c + "'";
      break;
    }
    case 4:
      out_ += "%g";
      out_ += variable();
      break;
    case 5:
      if (!strings_.empty() && chance(70)) {
        out_ += converted_string("%l");
      } else if (!strings_.empty()) {
        out_ += param(strings_);  // a string where a number is wanted
      } else {
        out_ += "%{1}";
      }
      break;
    case 6:
    case 7: {
      static constexpr std::string_view kBinary = "+-*&|^=<>AO";
      expression(depth + 1);
      expression(depth + 1);
      out_ += '%';
      out_ += kBinary[static_cast<std::size_t>(pick(static_cast<int>(kBinary.size())))];
      break;
    }
    case 8:
      // A constant divisor is never -1, whose quotient the library traps on.
      expression(depth + 1);
      out_ += "%{" + std::to_string(pick(12)) + "}%";
      out_ += chance(50) ? '/' : 'm';
      break;
    default:
      expression(depth + 1);
      out_ += chance(50) ? "%!" : "%~";
      break;
    }
  }

  void statement(int nesting) {
    switch (pick(nesting > 1 ? 9 : 10)) {
    case 0:
      out_ += random_text(1, 4);
      break;
    case 1:
      out_ += chance(50) ? "%%" : "$<" + std::to_string(pick(50)) + ">";
      break;
    case 2:
    case 3: {
      static constexpr std::string_view kNumber = "doxXc";
      expression(0);
      out_ += '%' + format_spec(false);
      out_ += kNumber[static_cast<std::size_t>(pick(static_cast<int>(kNumber.size())))];
      break;
    }
    case 4:
      if (!strings_.empty()) {
        out_ += converted_string("%" + format_spec(true) + "s");
      }
      break;
    case 5:
      expression(0);
      out_ += "%P";
      out_ += variable();
      break;
    case 6:
      if (chance(30)) {
        out_ += "%i";
      } else {
        // Pops from an empty stack, or from values left behind.
        out_ += chance(50) ? "%d" : "%p1%+%d";
      }
      break;
    case 7:
      // A value left on the stack for later pops; kept at top level, where
      // every path sees it.
      if (nesting == 0 && leftovers_ < 8) {
        expression(0);
        ++leftovers_;
      }
      break;
    default:
      conditional(nesting);
      break;
    }
  }

  void conditional(int nesting) {
    out_ += "%?";
    expression(0);
    out_ += "%t";
    body(nesting + 1);
    while (chance(35)) {
      out_ += "%e";
      expression(0);
      out_ += "%t";
      body(nesting + 1);
    }
    if (chance(50)) {
      out_ += "%e";
      body(nesting + 1);
    }
    out_ += "%;";
  }

  void body(int nesting) {
    const int count = pick(3) + 1;
    for (int i = 0; i < count; ++i) {
      statement(nesting);
    }
  }

  std::mt19937 rng_;
  std::vector<int> numeric_;
  std::vector<int> strings_;
  std::set<int> converted_;
  std::string out_;
  int leftovers_ = 0;
};

TEST(ExpandDifferential, GeneratedStrings) {
  Generator gen(0x6f72766fu);
  Params params;
  for (int i = 0; i < 30000; ++i) {
    const std::string cap = gen.make(params);
    SCOPED_TRACE(cap);
    std::optional<std::string> ours = expand(cap, params);
    ASSERT_TRUE(ours.has_value());
    ASSERT_EQ(as_c_string(ours), oracle_expand(cap, params));
  }
}

}  // namespace
}  // namespace term_test
