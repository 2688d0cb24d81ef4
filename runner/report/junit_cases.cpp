/*
 * Names checks for a JUnit report and reads case times back out of one. junit_case_name splits a
 * check's name into class and case by its kind. Reader walks a document once from left to right,
 * keeps a stack of open elements, collects a record per testcase and stops at the first error,
 * with its offset. junit_case_key joins the two halves: it passes both names through the attribute
 * writer and the Reader, so the key has the form that names take when read from a document.
 */
#include "runner/report/junit_cases.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "runner/model/trim.hpp"
#include "runner/report/markup.hpp"

namespace runner::report {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Each branch puts the length mark in the first byte and six bits in each byte after it. For 0xE9
// the second branch gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). Surrogates and codes above
// 0x10FFFF must be ruled out beforehand, as reference_code does.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The code point of a character reference's digits ("65", "x41"); none when
// malformed or not a character.
std::optional<std::uint32_t> reference_code(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  std::uint32_t code = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  // from_chars stops quietly at the first character that is not a digit, so the end must be
  // compared too: "65a" parses as 65 but is refused. Zero, surrogates and codes above 0x10FFFF are
  // refused as well.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || code == 0 ||
      code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return code;
}

// A whole-document scanner for what the times need: elements, their
// attributes, and the markup (declarations, comments, CDATA) to step over.
class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  std::variant<std::vector<JunitCaseTime>, JunitReadError> read() {
    // Text between markup is skipped unread. Each markup() call must either move at_ forward or
    // record an error, or this loop would find the same "<" again without end.
    while (error_.reason.empty()) {
      const std::size_t open = doc_.find('<', at_);
      if (open == std::string_view::npos) {
        break;
      }
      at_ = open;
      markup();
    }
    if (error_.reason.empty()) {
      // The input ran out. A name still on the stack is an unclosed element, and the innermost is
      // reported; an empty root_ means that no start tag was met.
      if (!open_.empty()) {
        fail("the element `" + open_.back() + "` is not closed", doc_.size());
      } else if (root_.empty()) {
        fail("no element", doc_.size());
      }
    }
    if (!error_.reason.empty()) {
      return error_;
    }
    // Gives the cases away, so a Reader serves for a single read().
    return std::move(cases_);
  }

 private:
  void fail(std::string reason, std::size_t offset) {
    // Keeps the first failure, which lies nearest the cause. An empty reason stands for "no
    // error", so the reason passed in must not be empty.
    if (error_.reason.empty()) {
      error_ = {std::move(reason), offset};
    }
  }

  // Steps past `close`, which must follow.
  void skip_past(std::string_view close, std::string_view what) {
    const std::size_t end = doc_.find(close, at_);
    if (end == std::string_view::npos) {
      fail("unterminated " + std::string(what), at_);
      return;
    }
    at_ = end + close.size();
  }

  // The tests for comments and CDATA must precede the one for "<!", which they also match.
  // Otherwise "<!-- a > b -->" would be taken for a declaration and end at its first ">".
  void markup() {
    const std::string_view rest = doc_.substr(at_);
    if (rest.starts_with("<?")) {
      skip_past("?>", "processing instruction");
    } else if (rest.starts_with("<!--")) {
      skip_past("-->", "comment");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_past("]]>", "CDATA section");
    } else if (rest.starts_with("<!")) {
      skip_past(">", "declaration");
    } else if (rest.starts_with("</")) {
      end_tag();
    } else {
      start_tag();
    }
  }

  // Returns a view into the document and leaves at_ on the character that ended the name. The
  // result can be empty, which callers must handle.
  std::string_view name_here() {
    const std::size_t start = at_;
    while (at_ < doc_.size() && !is_space(doc_[at_]) && doc_[at_] != '/' && doc_[at_] != '>' &&
           doc_[at_] != '=' && doc_[at_] != '<') {
      ++at_;
    }
    return doc_.substr(start, at_ - start);
  }

  void skip_spaces() {
    while (at_ < doc_.size() && is_space(doc_[at_])) {
      ++at_;
    }
  }

  void end_tag() {
    const std::size_t start = at_;
    at_ += 2;
    const std::string_view name = name_here();
    skip_spaces();
    if (at_ >= doc_.size() || doc_[at_] != '>') {
      fail("malformed end tag", start);
      return;
    }
    ++at_;
    // Elements must close innermost first: with a and then b open, "</a>" fails because b is on
    // top.
    if (open_.empty() || open_.back() != name) {
      fail("the end tag `" + std::string(name) + "` closes no open element", start);
      return;
    }
    open_.pop_back();
  }

  // An attribute value with its references resolved; none after fail().
  std::optional<std::string> value_here() {
    // The caller must have checked that at_ is on a quote. The value runs to the next quote of the
    // same sort, so a single-quoted value may hold double quotes.
    const char quote = doc_[at_];
    const std::size_t end = doc_.find(quote, at_ + 1);
    if (end == std::string_view::npos) {
      fail("unterminated attribute value", at_);
      return std::nullopt;
    }
    std::string value;
    for (std::size_t i = at_ + 1; i < end; ++i) {
      const char c = doc_[i];
      if (c == '<') {
        fail("`<` in an attribute value", i);
        return std::nullopt;
      }
      if (c != '&') {
        value += c;
        continue;
      }
      const std::size_t semicolon = doc_.find(';', i);
      // A semicolon beyond the closing quote belongs to later text, so the "&" has no end within
      // this value.
      if (semicolon == std::string_view::npos || semicolon > end) {
        fail("malformed reference", i);
        return std::nullopt;
      }
      const std::string_view ref = doc_.substr(i + 1, semicolon - i - 1);
      if (ref == "amp") {
        value += '&';
      } else if (ref == "lt") {
        value += '<';
      } else if (ref == "gt") {
        value += '>';
      } else if (ref == "quot") {
        value += '"';
      } else if (ref == "apos") {
        value += '\'';
      } else if (const auto code =
                     ref.starts_with('#') ? reference_code(ref.substr(1)) : std::nullopt) {
        append_utf8(value, *code);
      } else {
        fail("unknown reference `&" + std::string(ref) + ";`", i);
        return std::nullopt;
      }
      // Lands on the semicolon; the loop's own increment then steps past it.
      i = semicolon;
    }
    at_ = end + 1;
    return value;
  }

  void start_tag() {
    const std::size_t start = at_;
    ++at_;
    const std::string_view name = name_here();
    if (name.empty()) {
      fail("malformed start tag", start);
      return;
    }
    // An empty stack with a root already named means the root has closed, so nothing may open
    // after it.
    if (open_.empty() && !root_.empty()) {
      fail("a second root element", start);
      return;
    }
    if (open_.empty()) {
      root_ = name;
      if (name != "testsuites" && name != "testsuite") {
        fail("the root element `" + root_ + "` instead of testsuites or testsuite", start);
        return;
      }
    }
    std::optional<std::string> class_name;
    std::optional<std::string> case_name;
    std::optional<std::string> time;
    bool empty = false;
    while (true) {
      skip_spaces();
      if (at_ >= doc_.size()) {
        fail("unterminated start tag", start);
        return;
      }
      // name_here stops at "/" as well, so a slash not followed by ">" falls through and fails
      // below as an attribute with an empty name.
      if (doc_.substr(at_).starts_with("/>")) {
        at_ += 2;
        empty = true;
        break;
      }
      if (doc_[at_] == '>') {
        ++at_;
        break;
      }
      const std::size_t attribute_at = at_;
      const std::string_view attribute = name_here();
      skip_spaces();
      if (attribute.empty() || at_ >= doc_.size() || doc_[at_] != '=') {
        fail("malformed attribute", attribute_at);
        return;
      }
      ++at_;
      skip_spaces();
      if (at_ >= doc_.size() || (doc_[at_] != '"' && doc_[at_] != '\'')) {
        fail("attribute value without quotes", at_);
        return;
      }
      std::optional<std::string> value = value_here();
      if (!value) {
        return;
      }
      // Attributes with other names are still parsed in full, so their syntax errors count, but
      // their values are dropped.
      if (attribute == "classname") {
        class_name = std::move(value);
      } else if (attribute == "name") {
        case_name = std::move(value);
      } else if (attribute == "time") {
        time = std::move(value);
      }
    }
    if (name == "testcase") {
      if (!case_name) {
        fail("a testcase without a name", start);
        return;
      }
      // A missing classname becomes an empty class. A missing time stays nullopt, which keeps "not
      // recorded" apart from a recorded 0.
      JunitCaseTime found{class_name.value_or(""), std::move(*case_name), std::nullopt};
      if (time) {
        found.nanos = nanos_of(*time);
        if (!found.nanos) {
          fail("the time `" + *time + "` is not a number of seconds", start);
          return;
        }
      }
      cases_.push_back(std::move(found));
    }
    // A self-closed element has no end tag to come, so it must not go on the stack.
    if (!empty) {
      open_.emplace_back(name);
    }
  }

  // Converts seconds to nanoseconds, so "0.25" gives 250000000. The whole trimmed text must be a
  // number: "1,234.5" stops at the comma and is refused. The parse accepts "inf" and "nan", hence
  // the finite test.
  static std::optional<std::uint64_t> nanos_of(std::string_view text) {
    text = trim(text);
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(seconds) || seconds < 0) {
      return std::nullopt;
    }
    // Past about 584 years the count would not fit.
    constexpr double kMaxSeconds = 1.8e10;
    return static_cast<std::uint64_t>(std::llround(std::min(seconds, kMaxSeconds) * 1e9));
  }

  std::string_view doc_;
  std::size_t at_ = 0;
  // Names of the elements not yet closed, innermost last.
  std::vector<std::string> open_;
  std::string root_;
  std::vector<JunitCaseTime> cases_;
  JunitReadError error_;
};

// What a reader gets back for `text` written into an attribute.
std::string as_read_back(std::string_view text) {
  // Builds the smallest document the Reader accepts around the text. If it cannot be read back as
  // exactly one case, the text is returned unchanged.
  std::string doc = "<testsuite><testcase name=\"";
  append_xml_attribute(doc, text, XmlChars::AsciiReferences);
  doc += "\"/></testsuite>";
  auto read = Reader(doc).read();
  auto* cases = std::get_if<std::vector<JunitCaseTime>>(&read);
  return cases != nullptr && cases->size() == 1 ? std::move(cases->front().case_name)
                                                : std::string(text);
}

}  // namespace

JunitCaseName junit_case_name(const CheckDesc& desc) {
  const std::string_view name = desc.name;
  switch (desc.check_kind) {
  case CheckKind::Unit: {
    // Pieces are cut at every "::" from the left; the case is the last
    // piece and the class the text before the separator that precedes it.
    std::size_t last_piece = 0;
    std::size_t last_separator = std::string_view::npos;
    // Searching on from at + 2 keeps separators from overlapping, which a search from the right
    // would not. "a::b::c" gives class "a::b" and case "c"; "a:::b" gives "a" and ":b", not "a:"
    // and "b".
    for (std::size_t at = name.find("::"); at != std::string_view::npos;
         at = name.find("::", at + 2)) {
      last_separator = at;
      last_piece = at + 2;
    }
    if (last_separator == std::string_view::npos) {
      return {"crate", name};
    }
    return {name.substr(0, last_separator), name.substr(last_piece)};
  }
  case CheckKind::Integration:
    return {"integration", name};
  case CheckKind::Doc: {
    // A name without " - " has no class of its own; it is reported under
    // "doc" with the whole name as the case. With more than one " - ", the
    // first one splits.
    const std::size_t at = name.find(" - ");
    if (at == std::string_view::npos) {
      return {"doc", trim(name)};
    }
    // The 3 is the length of " - ". "a - b - c" gives class "a" and case "b - c".
    return {trim(name.substr(0, at)), trim(name.substr(at + 3))};
  }
  case CheckKind::Unknown:
    return {"unknown", name};
  }
  return {"unknown", name};
}

std::variant<std::vector<JunitCaseTime>, JunitReadError> read_junit_case_times(
    std::string_view document) {
  return Reader(document).read();
}

std::pair<std::string, std::string> junit_case_key(const CheckDesc& desc) {
  const JunitCaseName name = junit_case_name(desc);
  // Both halves go through the case-name attribute, which serves for the class too because the
  // Reader resolves references alike in all attributes.
  return {as_read_back(name.class_name), as_read_back(name.case_name)};
}

}  // namespace runner::report
