#include "runner/report/markup.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "runner/model/utf8.hpp"

namespace runner::report {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// True when every byte is below 0x80, eight bytes at a time.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080u) != 0) {
      return false;
    }
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      return false;
    }
  }
  return true;
}

// Runs `write` over `text` when it is valid UTF-8, else over its lossy
// conversion; valid text, the usual case, is not copied.
template <class Write>
void with_utf8(std::string_view text, Write write) {
  if (is_ascii(text) || is_valid_utf8(text)) {
    write(text);
  } else {
    write(std::string_view(to_utf8_lossy(text)));
  }
}

void append_u_escape(std::string& out, unsigned code) {
  out += '\\';
  out += 'u';
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHexDigits[(code >> static_cast<unsigned>(shift)) & 0xFu];
  }
}

// Whether text[i] starts a character that XML 1.0 does not allow; if so,
// its code point and its length in bytes. `text` is valid UTF-8.
bool xml_illegal_at(std::string_view text, std::size_t i, unsigned& code, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x20) {
    code = b0;
    length = 1;
    return b0 != '\t' && b0 != '\n' && b0 != '\r';
  }
  // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
  if (b0 == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b2 == 0xBE || b2 == 0xBF) {
      code = 0xFFC0u | (b2 & 0x3Fu);
      length = 3;
      return true;
    }
  }
  return false;
}

// The code point of the multi-byte character at text[i] and its length in
// bytes; `text` is valid UTF-8 and text[i] is not ASCII.
unsigned decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  unsigned code = b0 & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  }
  return code;
}

// "&#x{code};", uppercase hex, no leading zeros.
std::string char_reference(unsigned code) {
  std::string ref = "&#x";
  char buffer[8];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, code, 16);
  for (const char* c = buffer; c != result.ptr; ++c) {
    ref += static_cast<char>(*c >= 'a' ? *c - 'a' + 'A' : *c);
  }
  ref += ';';
  return ref;
}

// The bytes a JSON string cannot hold as they are.
constexpr std::array<bool, 256> kJsonEscaped = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) {
    table[c] = true;
  }
  table['"'] = table['\\'] = table[0x7F] = true;
  return table;
}();

// Large text is measured first, so that `out` grows once, to its final size
// plus room for the rest of its line, instead of doubling past it while the
// escapes come in.
constexpr std::size_t kMeasuredText = 64 * 1024;
constexpr std::size_t kRoomAfterText = 64 * 1024;

std::size_t json_escaped_size(std::string_view text) {
  std::size_t size = text.size();
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kJsonEscaped[c]) {
      const bool named =
          c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
      size += named ? 1 : 5;
    }
  }
  return size;
}

void append_json_escaped(std::string& out, std::string_view text) {
  if (text.size() >= kMeasuredText) {
    out.reserve(out.size() + json_escaped_size(text) + kRoomAfterText);
  }
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kJsonEscaped[c]) {
      continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      append_u_escape(out, c);
      break;
    }
  }
  out.append(text.substr(run));
}

void append_attribute_escaped(std::string& out, std::string_view text, XmlChars chars) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view replacement;
    switch (c) {
    case '&':
      replacement = "&amp;";
      break;
    case '<':
      replacement = "&lt;";
      break;
    case '"':
      replacement = "&quot;";
      break;
    // A literal tab, line feed or carriage return would be read back as a
    // space; the references survive attribute-value normalisation.
    case '\t':
      replacement = "&#x9;";
      break;
    case '\n':
      replacement = "&#xA;";
      break;
    case '\r':
      replacement = "&#xD;";
      break;
    default:
      break;
    }
    if (!replacement.empty()) {
      out.append(text.substr(run, i - run));
      out.append(replacement);
      run = i + 1;
      continue;
    }
    unsigned code = 0;
    std::size_t length = 0;
    if (xml_illegal_at(text, i, code, length)) {
      out.append(text.substr(run, i - run));
      append_u_escape(out, code);
      i += length - 1;
      run = i + 1;
    } else if (c >= 0x80 && chars == XmlChars::AsciiReferences) {
      out.append(text.substr(run, i - run));
      out.append(char_reference(decode_at(text, i, length)));
      i += length - 1;
      run = i + 1;
    }
  }
  out.append(text.substr(run));
}

constexpr std::string_view kOpen = "<![CDATA[";
constexpr std::string_view kClose = "]]>";

// Writes the CDATA form section by section instead of by repeated
// replacement: a split ends the current section and starts the next one
// only when content for it arrives, so the empty section between two line
// breaks never appears, while the first and the last section stay even when
// empty. Text of the output that looks like "<![CDATA[" is never touched.
class CdataWriter {
 public:
  explicit CdataWriter(std::string& out, const CdataDrain* drain = nullptr, std::size_t chunk = 0)
      : out_(out), drain_(drain), chunk_(chunk) {
    append(kOpen);
  }

  void content(std::string_view text) {
    if (text.empty()) {
      return;
    }
    if (pending_open_) {
      append(kOpen);
      pending_open_ = false;
    }
    if (drain_ == nullptr) {
      out_.append(text);
      return;
    }
    while (!text.empty() && !error_) {
      const std::size_t n = std::min(text.size(), chunk_);
      append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }

  // Ends the current section, writes `between` outside any section, and
  // leaves the next one to be opened.
  void split(std::string_view between) {
    if (!pending_open_) {
      append(kClose);
    }
    append(between);
    pending_open_ = true;
  }

  void finish() {
    if (pending_open_) {
      append(kOpen);
    }
    append(kClose);
  }

  [[nodiscard]] std::error_code error() const { return error_; }

 private:
  void append(std::string_view text) {
    if (error_) {
      return;
    }
    out_.append(text);
    if (drain_ != nullptr && out_.size() >= chunk_) {
      error_ = (*drain_)(out_);
    }
  }

  std::string& out_;
  const CdataDrain* drain_;
  std::size_t chunk_;
  std::error_code error_;
  bool pending_open_ = false;  // the previous section is closed, the next not yet opened
};

// The CDATA content of one valid UTF-8 text, through `cdata`.
void write_cdata_utf8(CdataWriter& cdata, std::string_view text, XmlChars chars) {
  std::size_t run = 0;
  const auto flush_to = [&](std::size_t i) { cdata.content(text.substr(run, i - run)); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ']' && text.substr(i, 3) == kClose) {
      // "]]>" becomes "]]" ending one section and ">" starting the next.
      flush_to(i + 2);
      cdata.split("");
      run = i + 2;
      i += 2;
    } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '?') {
      flush_to(i + 1);
      cdata.split("");
      run = i + 1;
      i += 1;
    } else if (c == '\n' || c == '\r') {
      // Readers turn a carriage return inside CDATA into a line feed; as a
      // reference outside the section it arrives as it was.
      flush_to(i);
      cdata.split(c == '\n' ? "&#xA;" : "&#xD;");
      run = i + 1;
    } else {
      unsigned code = 0;
      std::size_t length = 0;
      if (xml_illegal_at(text, i, code, length)) {
        flush_to(i);
        std::string escape;
        append_u_escape(escape, code);
        cdata.content(escape);
        i += length - 1;
        run = i + 1;
      } else if (static_cast<unsigned char>(c) >= 0x80 && chars == XmlChars::AsciiReferences) {
        flush_to(i);
        cdata.split(char_reference(decode_at(text, i, length)));
        i += length - 1;
        run = i + 1;
      }
    }
  }
  flush_to(text.size());
}

}  // namespace

void append_uint(std::string& out, std::uint64_t value) {
  char buffer[20];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_real(std::string& out, double value) {
  // The shortest round-trip digits in scientific form, "d[.ddd]e±xx",
  // rewritten here in plain notation.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (!std::isfinite(value)) {
    out.append(sci);
    return;
  }
  std::string_view mantissa = sci.substr(0, sci.find('e'));
  const std::string_view exponent_text = sci.substr(mantissa.size() + 1);
  int exponent = 0;
  const char* exp_first = exponent_text.data();
  if (*exp_first == '+') {
    ++exp_first;
  }
  std::from_chars(exp_first, exponent_text.data() + exponent_text.size(), exponent);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  digits.reserve(mantissa.size());
  for (const char c : mantissa) {
    if (c != '.') {
      digits += c;
    }
  }
  // value = 0.digits * 10^point
  const long point = static_cast<long>(exponent) + 1;
  const auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  with_utf8(text, [&](std::string_view valid) { append_json_escaped(out, valid); });
  out += '"';
}

void append_xml_attribute(std::string& out, std::string_view text, XmlChars chars) {
  with_utf8(text, [&](std::string_view valid) { append_attribute_escaped(out, valid, chars); });
}

void append_cdata(std::string& out, std::string_view bytes, XmlChars chars) {
  CdataWriter cdata(out);
  with_utf8(bytes, [&](std::string_view valid) { write_cdata_utf8(cdata, valid, chars); });
  cdata.finish();
}

std::error_code append_cdata_drained(std::string& out, std::span<const std::string_view> pieces,
                                     XmlChars chars, std::size_t chunk, const CdataDrain& drain) {
  CdataWriter cdata(out, &drain, std::max<std::size_t>(chunk, 1));
  for (const std::string_view piece : pieces) {
    with_utf8(piece, [&](std::string_view valid) { write_cdata_utf8(cdata, valid, chars); });
  }
  cdata.finish();
  return cdata.error();
}

}  // namespace runner::report
