// Fuzzes the text rules of the machine-readable reports with checkers
// written here: a strict JSON parser and a small XML 1.0 reader that accepts
// only well-formed elements, attributes, references and CDATA made of
// characters the Char production allows.
//
// The input gives a check name, an exec time, a real number and a payload
// (the rest). Properties:
// - append_json_string writes exactly what the escaping table gives for the
//   lossy UTF-8 text, and the strict parser reads that text back;
// - append_real writes the shortest plain decimal of a finite non-negative
//   double, which reads back as the same double;
// - a JSON result event for a failure carrying the payload as output and as
//   message is one line, one JSON object with its pairs in order, and gives
//   back the name, the output and the message;
// - a JUnit document of six results (each outcome kind) with the payload as
//   output and as message is one line, well-formed, holds only XML Chars,
//   and gives back the message and the output as a reader sees them: the
//   lossy text with each character XML cannot carry written as "\uXXXX".
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "fuzz/common/utf8_encode.hpp"
#include "runner/check.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/utf8.hpp"
#include "runner/report/markup.hpp"
#include "runner/report/sinks.hpp"
#include "tests/support/outputs.hpp"

namespace {

// Splits each fuzz input into a name, a duration, a real and a payload, then drives the report
// writers with them and compares the output with expectations built here. The check functions work
// in the same way: render through a sink into a StringOutput, read that back with JsonParser or
// XmlReader, and compare the decoded values. The readers never abort; they hand back nullopt or a
// reason, and the callers turn that into a failure. Aborting is how a violated property reaches
// the fuzzer, so code after a call to fail may rely on the condition just tested.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_markup: property violated: %s\n", what.c_str());
  std::abort();
}

// ---- UTF-8 -----------------------------------------------------------------

// Decodes one code point of valid UTF-8 at `pos`; the text is known valid.
char32_t decode_at(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // The lead byte alone decides how many continuation bytes follow, which is enough only because
  // the text was validated first. There is no bounds check, so calling this on unvalidated bytes
  // could read past the end.
  int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0   ? b0
                : extra == 1 ? (b0 & 0x1Fu)
                : extra == 2 ? (b0 & 0x0Fu)
                             : (b0 & 0x07u);
  ++pos;
  // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, then 0x82, then
  // 0x20AC, and pos ends on the byte after the sequence.
  for (; extra > 0; --extra, ++pos) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3Fu);
  }
  return cp;
}

std::string hex4(char32_t cp) {
  char buf[8];
  // Pads to four lower-case digits, so 0x1F gives "001f". The callers pass control characters,
  // U+FFFE or U+FFFF, which all fit in four digits.
  std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(cp));
  return buf;
}

// ---- JSON ------------------------------------------------------------------

// The escaping table of JSON strings, over the lossy text.
std::string reference_json_string(std::string_view bytes) {
  const std::string text = runner::to_utf8_lossy(bytes);
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case 0x08:
      out += "\\b";
      break;
    case 0x09:
      out += "\\t";
      break;
    case 0x0A:
      out += "\\n";
      break;
    case 0x0C:
      out += "\\f";
      break;
    case 0x0D:
      out += "\\r";
      break;
    default:
      // DEL is escaped although JSON would allow it raw. Bytes from 0x80 up are copied one by one,
      // which keeps multi-byte sequences intact, and "/" is not escaped.
      if (b < 0x20 || b == 0x7F) {
        out += "\\u" + hex4(b);
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

// Declared ahead because JsonObject and Json refer to each other. A vector of pairs also keeps
// duplicate keys, which a map would merge and so hide from the comparison of keys in check_json.
struct Json;
using JsonObject = std::vector<std::pair<std::string, Json>>;  // keeps the order
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, JsonObject> v;
  // Filled only by number(). The double alone cannot show whether the writer chose the shortest
  // spelling, so check_real_text is given this text.
  std::string number_text;  // a number as written
};

// A strict reader of one JSON value (RFC 8259): no trailing commas, no
// leading zeros, no raw control characters, valid UTF-8 and surrogates.
class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}

  // Validating the whole text once lets string() copy bytes from 0x80 up without looking at them.
  // White space is allowed around the value, but anything else left over is refused. The position
  // is not reset, so a parser object serves one call.
  std::optional<Json> document() {
    if (!runner::is_valid_utf8(s_)) {
      return std::nullopt;
    }
    auto v = value();
    skip_ws();
    if (!v || pos_ != s_.size()) {
      return std::nullopt;
    }
    return v;
  }

  // Unlike document(), this accepts no white space on either side: the quotes must be the first
  // and last bytes of the text.
  std::optional<std::string> string_only() {
    if (!runner::is_valid_utf8(s_)) {
      return std::nullopt;
    }
    auto v = string();
    if (!v || pos_ != s_.size()) {
      return std::nullopt;
    }
    return v;
  }

 private:
  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Moves on only when the character matches, so callers can try one alternative after another
  // from the same position.
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Does not look at what follows the word: in "truex" the "true" is consumed and the "x" is left
  // for the caller to refuse.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  std::optional<Json> value() {
    skip_ws();
    if (pos_ >= s_.size()) {
      return std::nullopt;
    }
    const char c = s_[pos_];
    if (c == '"') {
      auto text = string();
      if (!text)
        return std::nullopt;
      return Json{std::move(*text), {}};
    }
    if (c == '{')
      return object();
    if (c == '[')
      return array();
    if (literal("true"))
      return Json{true, {}};
    if (literal("false"))
      return Json{false, {}};
    if (literal("null"))
      return Json{nullptr, {}};
    // Whatever matched none of the branches above ends here, and number() refuses it unless it
    // starts with a digit or "-".
    return number();
  }

  std::optional<Json> object() {
    ++pos_;
    JsonObject members;
    skip_ws();
    // The empty object is settled before the loop, so inside it a member must follow. That is how
    // a trailing comma is refused: in {"a":1,} the next string() meets "}" and fails.
    if (eat('}'))
      return Json{std::move(members), {}};
    while (true) {
      skip_ws();
      auto key = string();
      skip_ws();
      if (!key || !eat(':'))
        return std::nullopt;
      auto v = value();
      if (!v)
        return std::nullopt;
      members.emplace_back(std::move(*key), std::move(*v));
      skip_ws();
      if (eat('}'))
        return Json{std::move(members), {}};
      if (!eat(','))
        return std::nullopt;
    }
  }

  std::optional<Json> array() {
    ++pos_;
    std::vector<Json> items;
    skip_ws();
    // As in object(), only an empty array may close here. In "[1,]" value() is called at "]" and
    // falls through to number(), which fails.
    if (eat(']'))
      return Json{std::move(items), {}};
    while (true) {
      auto v = value();
      if (!v)
        return std::nullopt;
      items.push_back(std::move(*v));
      skip_ws();
      if (eat(']'))
        return Json{std::move(items), {}};
      if (!eat(','))
        return std::nullopt;
    }
  }

  std::optional<Json> number() {
    const std::size_t start = pos_;
    eat('-');
    // A leading zero stands alone, hence the empty branch. For "01" the number ends after "0" and
    // the caller meets "1" where it wants a separator or the end.
    if (eat('0')) {
    } else if (pos_ < s_.size() && s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      return std::nullopt;
    }
    if (eat('.')) {
      // Remembering where the digits start is what makes "1." an error; the exponent below uses
      // the same test to refuse "1e" and "1e+".
      const std::size_t digits = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == digits)
        return std::nullopt;
    }
    if (eat('e') || eat('E')) {
      // Takes at most one sign: "-" is tried only when there was no "+".
      if (!eat('+'))
        eat('-');
      const std::size_t digits = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == digits)
        return std::nullopt;
    }
    // strtod needs a terminated string, which a view into the text does not give; the same copy is
    // then kept as the spelling of the number.
    const std::string text(s_.substr(start, pos_ - start));
    return Json{std::strtod(text.c_str(), nullptr), text};
  }

  std::optional<unsigned> hex_quad() {
    if (pos_ + 4 > s_.size())
      return std::nullopt;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
    // from_chars stops without an error at the first character that is not a hex digit, so the end
    // must be compared too: "12g4" yields 0x12 but ends after two characters.
    if (ec != std::errc{} || end != s_.data() + pos_ + 4)
      return std::nullopt;
    pos_ += 4;
    return v;
  }

  std::optional<std::string> string() {
    if (!eat('"'))
      return std::nullopt;
    std::string out;
    while (true) {
      if (pos_ >= s_.size())
        return std::nullopt;
      const char c = s_[pos_++];
      if (c == '"')
        return out;
      // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
      // taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size())
        return std::nullopt;
      const char e = s_[pos_++];
      switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto u = hex_quad();
        if (!u)
          return std::nullopt;
        char32_t cp = *u;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (!eat('\\') || !eat('u'))
            return std::nullopt;
          auto low = hex_quad();
          if (!low || *low < 0xDC00 || *low > 0xDFFF)
            return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          // A low surrogate with no high one before it is not a character and would be encoded as
          // invalid UTF-8.
          return std::nullopt;
        }
        fuzz::encode_utf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- XML -------------------------------------------------------------------

bool is_xml_char(char32_t c) {
  // Leaves out the control characters below 0x20 other than tab, line feed and carriage return,
  // the surrogates, and U+FFFE and U+FFFF. DEL is allowed, unlike in the JSON table, which escapes
  // it.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// What a reader sees of text the document carries: each character XML 1.0
// cannot hold written as "\uXXXX".
std::string visible(std::string_view bytes) {
  const std::string text = runner::to_utf8_lossy(bytes);
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = decode_at(text, pos);
    if (is_xml_char(cp)) {
      out.append(text, start, pos - start);
    } else {
      out += "\\u" + hex4(cp);
    }
  }
  return out;
}

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // decoded values
  std::vector<Element> children;
  std::string text;  // decoded character data, CDATA included
  // Null means the attribute is absent, which differs from an attribute with an empty value. The
  // pointer refers into this element and lives no longer than its attribute list.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key)
        return &v;
    }
    return nullptr;
  }
};

// Reads a document of elements, attributes, references and CDATA sections
// (all this system writes); anything else, or anything not well-formed, is
// an error with a reason.
class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  std::variant<Element, std::string> document(std::string_view declaration) {
    if (!runner::is_valid_utf8(s_))
      return std::string("not valid UTF-8");
    // decode_at needs valid UTF-8, so this scan must come after the check above. Once it passes,
    // the rest of the reader can work byte by byte, since all markup it looks for is ASCII.
    for (std::size_t pos = 0; pos < s_.size();) {
      if (!is_xml_char(decode_at(s_, pos)))
        return std::string("a character outside the Char production");
    }
    // The declaration is compared byte for byte and not parsed, so another spacing or quote style
    // is refused as well.
    if (!s_.starts_with(declaration))
      return std::string("no declaration");
    pos_ = declaration.size();
    Element root;
    if (!element(root, 0))
      return error_;
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    if (pos_ != s_.size())
      return std::string("text after the root element");
    return root;
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  static bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  // Always returns false, so a caller can record the reason and give up in one statement. The
  // offset is the position at the time of the call, which may lie behind the construct at fault.
  bool bad(std::string why) {
    error_ = std::move(why) + " at byte " + std::to_string(pos_);
    return false;
  }
  bool name(std::string& out) {
    if (pos_ >= s_.size() || !is_name_start(s_[pos_]))
      return bad("a name expected");
    const std::size_t start = pos_;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }
  bool reference(std::string& out) {
    ++pos_;  // '&'
    const std::size_t semi = s_.find(';', pos_);
    if (semi == std::string_view::npos)
      return bad("an unterminated reference");
    const std::string_view body = s_.substr(pos_, semi - pos_);
    // The position moves past the ";" before the body is judged, so errors below report the byte
    // after the reference.
    pos_ = semi + 1;
    if (body == "amp") {
      out += '&';
      return true;
    }
    if (body == "lt") {
      out += '<';
      return true;
    }
    if (body == "gt") {
      out += '>';
      return true;
    }
    if (body == "quot") {
      out += '"';
      return true;
    }
    if (body == "apos") {
      out += '\'';
      return true;
    }
    // The length test comes first because body[1] is read next; a bare "&#;" is refused here and
    // never reaches the digits.
    if (body.size() < 2 || body[0] != '#')
      return bad("an unknown entity");
    // Only a lower-case "x" marks hexadecimal. With "X" the text is read as decimal, and
    // from_chars fails on the letter.
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t cp = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
      return bad("a malformed character reference");
    }
    // XML forbids naming an excluded character even by reference, so "&#1;" is an error. This also
    // keeps the value within what encode_utf8 can encode.
    if (!is_xml_char(cp))
      return bad("a reference to a character outside the Char production");
    // The decoded character is appended directly, so "&#10;" in an attribute gives a real line
    // feed, whereas a literal one would be turned into a space.
    fuzz::encode_utf8(out, cp);
    return true;
  }
  bool element(Element& e, int depth) {
    // The root is at depth 0, so 17 levels are accepted. The limit bounds the recursion.
    if (depth > 16)
      return bad("elements nested too deep");
    if (pos_ >= s_.size() || s_[pos_] != '<')
      return bad("an element expected");
    ++pos_;
    if (!name(e.name))
      return false;
    while (true) {
      // Compared again after the white space is skipped: if nothing was skipped and the tag does
      // not end, two attributes touch, as in a="1"b="2", which is not well-formed.
      const std::size_t before = pos_;
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (pos_ >= s_.size())
        return bad("an unterminated start tag");
      if (s_.substr(pos_, 2) == "/>") {
        pos_ += 2;
        return true;
      }
      if (s_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (pos_ == before)
        return bad("no space before an attribute");
      std::string key;
      if (!name(key))
        return false;
      if (e.attribute(key))
        return bad("attribute " + key + " twice");
      if (pos_ + 1 >= s_.size() || s_[pos_] != '=' || s_[pos_ + 1] != '"')
        return bad("=\" expected");
      pos_ += 2;
      std::string value;
      while (true) {
        if (pos_ >= s_.size())
          return bad("an unterminated attribute value");
        const char c = s_[pos_];
        if (c == '"') {
          ++pos_;
          break;
        }
        if (c == '<')
          return bad("'<' in an attribute value");
        if (c == '&') {
          if (!reference(value))
            return false;
          // reference() has already moved the position and added the character, so both the
          // white-space rule and the step below must be passed over.
          continue;
        }
        // Attribute-value normalisation: a literal white-space character
        // reaches the reader as a space.
        value += is_space(c) ? ' ' : c;
        ++pos_;
      }
      e.attributes.emplace_back(std::move(key), std::move(value));
    }
    // Content, up to the matching end tag.
    while (true) {
      if (pos_ >= s_.size())
        return bad("an unclosed element " + e.name);
      if (s_.substr(pos_, 2) == "</") {
        pos_ += 2;
        std::string end_name;
        if (!name(end_name))
          return false;
        if (end_name != e.name)
          return bad("end tag " + end_name + " closes " + e.name);
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
        if (pos_ >= s_.size() || s_[pos_] != '>')
          return bad("an unterminated end tag");
        ++pos_;
        return true;
      }
      // Must be tested before the general "<" branch, which refuses everything starting with "<!".
      if (s_.substr(pos_, 9) == "<![CDATA[") {
        const std::size_t end = s_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos)
          return bad("an unterminated CDATA section");
        // The opening mark is 9 bytes long, and the content runs up to the first "]]>". Nothing
        // inside is decoded. Neighbouring sections are appended to the same text, so content split
        // over several sections reads as one string.
        e.text.append(s_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
        continue;
      }
      if (s_[pos_] == '<') {
        if (pos_ + 1 < s_.size() && (s_[pos_ + 1] == '!' || s_[pos_ + 1] == '?')) {
          return bad("a comment, declaration or processing instruction in content");
        }
        // The child is added first and filled in place. The reference stays valid because the
        // recursive call adds only to the child's own lists, never to this one.
        e.children.emplace_back();
        if (!element(e.children.back(), depth + 1))
          return false;
        continue;
      }
      if (s_[pos_] == '&') {
        if (!reference(e.text))
          return false;
        continue;
      }
      // XML does not allow this sequence as plain text; a writer has to escape its ">".
      if (s_.substr(pos_, 3) == "]]>")
        return bad("]]> in character data");
      e.text += s_[pos_++];
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

// ---- the reports -----------------------------------------------------------

// Class and case name of a unit check: the name cut into pieces at every
// "::" from the left ("a:::b" gives "a" and ":b"); the case is the last
// piece, the class the others joined again.
std::pair<std::string, std::string> split_unit_name(const std::string& name) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = name.find("::"); at != std::string::npos; at = name.find("::", start)) {
    pieces.push_back(name.substr(start, at - start));
    // The search resumes after the separator, so "a::::b" gives "a", "" and "b": class "a::" and
    // case "b".
    start = at + 2;
  }
  pieces.push_back(name.substr(start));
  // A name without "::" has no class part of its own, and the fixed class "crate" is expected for
  // it.
  if (pieces.size() == 1) {
    return {"crate", name};
  }
  std::string class_name = pieces[0];
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    class_name += "::" + pieces[i];
  }
  return {class_name, pieces.back()};
}

// The fewest significant digits that read back as `value`, written out in
// plain notation (zeros fill up to the decimal point of a large value).
std::string shortest_plain(double value) {
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double. The
  // value must be finite and not negative: "inf" has no exponent to find, and a minus sign would
  // be kept as a digit.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) {
    fail("to_chars");
  }
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  // from_chars accepts "-" but not "+", so a plus sign is stepped over while a minus sign stays
  // part of the number.
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  if (digits == "0") {
    return "0";
  }
  // With digits "15" and exponent 3 the point is 4, which gives "1500". Digits "125" give "12.5"
  // for exponent 1 and "0.00125" for exponent -3, where the point is -2 and two zeros are put in
  // front.
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point >= count) {
    return digits + std::string(static_cast<std::size_t>(point - count), '0');
  }
  if (point > 0) {
    return digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
}

void check_real_text(std::string_view text, double value, const char* where) {
  // Two separate demands: the spelling must equal the shortest plain form, and strtod must read
  // that spelling back as the very same double.
  const std::string want = shortest_plain(value);
  if (text != want) {
    fail(std::string(where) + ": real written as " + std::string(text) + ", shortest plain is " +
         want);
  }
  if (std::strtod(std::string(text).c_str(), nullptr) != value) {
    fail(std::string(where) + ": real does not read back");
  }
}

void check_json(const std::string& name, std::string_view payload, runner::Duration exec_time) {
  // The string writer alone.
  std::string written;
  runner::report::append_json_string(written, payload);
  if (written != reference_json_string(payload)) {
    fail("JSON string differs from the escaping table");
  }
  const auto back = JsonParser(written).string_only();
  if (!back || *back != runner::to_utf8_lossy(payload)) {
    fail("JSON string does not parse back to the lossy text");
  }

  // A result event.
  runner::StringOutput out;
  const auto sink = runner::report::make_json_sink(out);
  runner::CheckDesc desc;
  desc.name = name;
  const std::string message(payload);
  const runner::RunSummary summary;
  // A result that tests true counts as an error. The payload is passed twice, as the message of
  // the outcome and as the captured output, and both have to come back.
  if (sink->on_result(desc, runner::CheckOutcome::failed_with(message), exec_time, payload,
                      summary)) {
    fail("JSON on_result failed");
  }
  const std::string& line = out.text();
  // The first line feed found must also be the last byte, so a raw line break from the payload
  // would show up here.
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) {
    fail("JSON event is not one line");
  }
  const auto event = JsonParser(std::string_view(line).substr(0, line.size() - 1)).document();
  const auto* members = event ? std::get_if<JsonObject>(&event->v) : nullptr;
  if (members == nullptr) {
    fail("JSON event is not a JSON object");
  }
  std::vector<std::string> keys;
  for (const auto& [k, v] : *members) {
    keys.push_back(k);
  }
  std::vector<std::string> want_keys = {"type", "name", "event", "exec_time"};
  // The output pair is expected only when there is output, while the message pair is expected even
  // when the message is empty. The event therefore has five or six pairs.
  if (!payload.empty()) {
    want_keys.emplace_back("stdout");
  }
  want_keys.emplace_back("message");
  // Has to come before the lookups by index below, since it proves that the pairs exist and which
  // one stands at each index.
  if (keys != want_keys) {
    fail("JSON event pairs are not the ones in order");
  }
  const auto text_of = [&](std::size_t i) -> const std::string& {
    const auto* t = std::get_if<std::string>(&(*members)[i].second.v);
    if (t == nullptr) {
      fail("JSON pair " + (*members)[i].first + " is not a string");
    }
    return *t;
  };
  const std::string lossy = runner::to_utf8_lossy(payload);
  // The message is found from the end because its index shifts with the output pair; index 4 is
  // the output only when the payload is not empty.
  if (text_of(0) != "test" || text_of(1) != name || text_of(2) != "failed" ||
      text_of(members->size() - 1) != lossy || (!payload.empty() && text_of(4) != lossy)) {
    fail("JSON event does not give back its texts");
  }
  const Json& time = (*members)[3].second;
  if (!std::holds_alternative<double>(time.v)) {
    fail("exec_time is not a number");
  }
  check_real_text(time.number_text, exec_time.as_secs_f64(), "exec_time");
}

struct JunitCase {
  runner::CheckOutcome outcome;
  std::optional<runner::Duration> exec_time;
};

void check_junit(const std::string& name, std::string_view payload, runner::Duration exec_time,
                 double sum, bool show_output) {
  runner::CheckDesc desc;
  desc.name = name;
  runner::BenchSamples samples;
  samples.sum = sum;
  const std::string message(payload);
  // The order fixes the indexes used further down. The ignored result produces no test case, so
  // six results give five of them, and the benchmark, sixth in this list, is child 4 of the suite.
  const JunitCase cases[] = {
      {runner::CheckOutcome::failed_with(message), exec_time},
      {runner::CheckOutcome::failed(), std::nullopt},
      {runner::CheckOutcome::ok(), exec_time},
      {runner::CheckOutcome::time_limit_exceeded(), exec_time},
      {runner::CheckOutcome::ignored(), std::nullopt},
      {runner::CheckOutcome::measured(samples), std::nullopt},
  };
  runner::StringOutput out;
  const auto sink = runner::report::make_junit_sink(out);
  runner::RunSummary summary;
  // Set before the results are sent, because the summary goes along with each of them.
  summary.show_output = show_output;
  if (sink->on_run_start(std::size(cases), std::nullopt)) {
    fail("JUnit on_run_start failed");
  }
  for (const JunitCase& c : cases) {
    if (sink->on_result(desc, c.outcome, c.exec_time, payload, summary)) {
      fail("JUnit on_result failed");
    }
  }
  // The totals are set by hand and must agree with the list above: the three failures are the one
  // with a message, the plain one and the time limit. They are expected again in the suite's
  // attributes.
  summary.total = 6;
  summary.passed = 1;
  summary.failed = 3;
  summary.ignored = 1;
  summary.measured = 1;
  summary.exec_time = exec_time;
  const runner::RunVerdict verdict = sink->on_run_finish(summary);
  // With three failures in the summary, a verdict of success would be as wrong as an error.
  if (verdict.error || verdict.success) {
    fail("JUnit on_run_finish");
  }

  const std::string& doc = out.text();
  // The payload may hold line breaks that must still come back, so inside the document they can
  // appear only as references.
  if (doc.empty() || doc.back() != '\n' || doc.find_first_of("\n\r") != doc.size() - 1) {
    fail("JUnit document is not one line");
  }
  XmlReader reader(doc);
  auto parsed = reader.document("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  if (const auto* why = std::get_if<std::string>(&parsed)) {
    fail("JUnit document is not well-formed XML: " + *why);
  }
  const Element& root = std::get<Element>(parsed);
  if (root.name != "testsuites" || root.children.size() != 1) {
    fail("no single testsuite in testsuites");
  }
  const Element& suite = root.children[0];
  // Compared as an ordered list, so a change in the order of the attributes fails as well as a
  // change in a value.
  const std::vector<std::pair<std::string, std::string>> suite_attributes = {
      {"name", "test"},  {"package", "test"}, {"id", "0"},      {"errors", "0"},
      {"failures", "3"}, {"tests", "6"},      {"skipped", "1"},
  };
  if (suite.name != "testsuite" || suite.attributes != suite_attributes ||
      suite.children.size() != 7) {
    fail("testsuite element or its five test cases and two closing elements");
  }

  // The name is split before visible() is applied to its parts. A name such as "a::b::c" is
  // expected as class "a::b" and case "c".
  const std::pair<std::string, std::string> split = split_unit_name(name);
  const std::string& class_name = split.first;
  const std::string& case_name = split.second;
  const std::string seen = visible(payload);
  const auto check_case = [&](std::size_t i, std::string_view class_prefix) {
    const Element& tc = suite.children[i];
    const std::string* cls = tc.attribute("classname");
    const std::string* cn = tc.attribute("name");
    if (tc.name != "testcase" || cls == nullptr || cn == nullptr ||
        tc.attribute("time") == nullptr ||
        *cls != std::string(class_prefix) + visible(class_name) || *cn != visible(case_name)) {
      fail("test case " + std::to_string(i) + " names");
    }
    return &tc;
  };
  // The second argument is the number of children expected before the output: 1 after a failure
  // element, 0 in a passing case. With an empty payload there must be nothing beyond them.
  const auto check_output = [&](const Element& holder, std::size_t at) {
    if (payload.empty()) {
      if (holder.children.size() != at) {
        fail("a system-out for empty output");
      }
      return;
    }
    if (holder.children.size() != at + 1 || holder.children[at].name != "system-out" ||
        !holder.children[at].children.empty()) {
      fail("no system-out for the output");
    }
    if (holder.children[at].text != seen) {
      fail("system-out does not give back the output as a reader sees it");
    }
  };
  const auto check_failure = [&](const Element& tc, const char* type,
                                 const std::string* want_message) {
    if (tc.children.empty() || tc.children[0].name != "failure") {
      fail("no failure element");
    }
    const Element& f = tc.children[0];
    const std::string* t = f.attribute("type");
    const std::string* m = f.attribute("message");
    // A null want_message demands that the attribute is absent, not merely empty. An empty payload
    // still needs message="" in the first case, since that failure was given a message. The count
    // at the end refuses extra attributes.
    if (t == nullptr || *t != type || (want_message == nullptr) != (m == nullptr) ||
        (m != nullptr && *m != *want_message) || f.attributes.size() != (m ? 2u : 1u)) {
      fail(std::string("failure element of type ") + type);
    }
  };

  // The exec time as a real; "0" without one.
  const std::string time_text = shortest_plain(exec_time.as_secs_f64());

  const Element* with_message = check_case(0, "");
  check_failure(*with_message, "assert", &seen);
  check_output(*with_message, 1);
  if (*with_message->attribute("time") != time_text) {
    fail("time of the first test case");
  }
  const Element* plain_failure = check_case(1, "");
  check_failure(*plain_failure, "assert", nullptr);
  check_output(*plain_failure, 1);
  if (*plain_failure->attribute("time") != "0") {
    fail("time of a test case without exec time");
  }
  const Element* ok = check_case(2, "");
  if (show_output) {
    check_output(*ok, 0);
  } else if (!ok->children.empty()) {
    fail("system-out of a passing check without show_output");
  }
  const Element* timeout = check_case(3, "");
  check_failure(*timeout, "timeout", nullptr);
  // The payload was passed with this result too, but a time-limit failure is expected to leave it
  // out, so the failure element is the only child.
  if (timeout->children.size() != 1) {
    fail("a time-limit failure with output");
  }
  const Element* bench = check_case(4, "benchmark::");
  if (!bench->children.empty()) {
    fail("a benchmark test case with content");
  }
  // A benchmark has no exec time here; its time attribute carries the sum of the samples instead.
  check_real_text(*bench->attribute("time"), sum, "benchmark sum");
  if (suite.children[5].name != "system-out" || suite.children[6].name != "system-err") {
    fail("closing system-out and system-err");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Up to 24 raw bytes are made valid UTF-8 first, so check_json can compare the name in the event
  // with this string directly.
  const std::string name =
      runner::to_utf8_lossy(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 24)));
  // A braced list is evaluated from left to right, so the two numbers are always drawn in the same
  // order and an input replays identically. The second stays below one billion.
  const runner::Duration exec_time{in.ConsumeIntegralInRange<std::uint64_t>(0, 1u << 20),
                                   in.ConsumeIntegralInRange<std::uint32_t>(0, 999'999'999)};
  double real = in.ConsumeFloatingPoint<double>();
  // signbit is needed for -0.0, which is not less than 0. Negative values lose their sign, and
  // infinities and NaN become 0, because shortest_plain handles only finite values without a sign.
  if (!std::isfinite(real) || real < 0 || std::signbit(real)) {
    real = std::fabs(std::isfinite(real) ? real : 0.0);
  }
  const bool show_output = in.ConsumeBool();
  // Must be drawn last, since it takes everything that is left. When the input runs out the
  // payload is empty, which exercises the reports without output.
  const std::string payload = in.ConsumeRemainingBytesAsString();

  std::string text;
  runner::report::append_real(text, real);
  check_real_text(text, real, "append_real");
  check_json(name, payload, exec_time);
  check_junit(name, payload, exec_time, real, show_output);
  return 0;
}
