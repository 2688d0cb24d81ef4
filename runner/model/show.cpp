// The texts of shown values.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "runner/model/show_text.hpp"
#include "runner/model/utf8.hpp"

namespace runner::detail {
namespace {

template <class T>
void append_number(std::string& out, T value, int base = 10) {
  // Every caller passes base 10 or 16, so a 64-bit value needs at most 20 characters, sign
  // included, and the conversion's error code is not consulted.
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, base).ptr;
  out.append(buf, end);
}

// Without a precision, to_chars writes the shortest text that reads back as the same F. Keeping
// the argument's own type therefore matters: 0.1f gives "0.1", while the same value widened to
// double would give "0.10000000149011612".
template <class F>
void append_float(std::string& out, F value) {
  char buf[128];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

// Writes three digits even for small bytes. An octal escape takes at most three, so a digit that
// follows cannot be read as part of it: byte 0x1B before the character 1 gives \0331.
void append_octal_escape(std::string& out, std::uint32_t byte) {
  out += '\\';
  out += static_cast<char>('0' + ((byte >> 6) & 7));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// One ASCII character inside a literal quoted by `quote`.
void append_ascii(std::string& out, std::uint32_t c, char quote) {
  switch (c) {
  case '\n':
    out += "\\n";
    return;
  case '\t':
    out += "\\t";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\\':
    out += "\\\\";
    return;
  default:
    break;
  }
  // Just the delimiter in use is escaped, so an apostrophe stays bare in a string and a double
  // quote stays bare in a character literal.
  if (c == static_cast<std::uint32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (c < 0x20 || c == 0x7F) {
    append_octal_escape(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

// A code unit or code point beyond ASCII in a literal of `width`.
void append_wide(std::string& out, std::uint32_t c) {
  // Surrogates and values above 0x10FFFF have no UTF-8 form, so they appear as a hexadecimal
  // number: 0xD800 gives \xd800.
  if (!is_scalar_value(c)) {
    out += "\\x";
    append_number(out, c, 16);
  } else if (c < 0xA0) {  // C1 controls
    out += "\\u00";
    if (c < 0x10) {
      out += '0';
    }
    append_number(out, c, 16);
  } else {
    append_code_point(out, c);
  }
}

const char* prefix(CharWidth width) {
  switch (width) {
  case CharWidth::Char:
    return "";
  case CharWidth::Char8:
    return "u8";
  case CharWidth::Char16:
    return "u";
  case CharWidth::Char32:
    return "U";
  case CharWidth::Wide:
    return "L";
  }
  return "";
}

// The size of wchar_t depends on the platform, so wide text is read as 2-byte or 4-byte units to
// match.
std::size_t unit_size(CharWidth width) {
  switch (width) {
  case CharWidth::Char:
  case CharWidth::Char8:
    return 1;
  case CharWidth::Char16:
    return 2;
  case CharWidth::Char32:
    return 4;
  case CharWidth::Wide:
    return sizeof(wchar_t);
  }
  return 1;
}

// `i` counts units, not bytes: for Char16, i = 3 reads bytes 6 and 7. The units are copied out
// with memcpy because `data` is untyped and a direct read would assume its alignment and type.
std::uint32_t unit_at(const void* data, std::size_t i, CharWidth width) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  switch (unit_size(width)) {
  case 2: {
    char16_t u;
    std::memcpy(&u, bytes + 2 * i, 2);
    return u;
  }
  case 4: {
    char32_t u;
    std::memcpy(&u, bytes + 4 * i, 4);
    return u;
  }
  default:
    return bytes[i];
  }
}

// `size` counts units of `width`. Byte text keeps its well-formed UTF-8 sequences as they are;
// where one is ill-formed, a single byte is escaped and scanning resumes at the next. The bytes E2
// 82 41 thus give \342\202A.
void append_units(std::string& out, const void* data, std::size_t size, CharWidth width) {
  if (unit_size(width) == 1) {
    const auto* s = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size;) {
      if (s[i] < 0x80) {
        append_ascii(out, s[i], '"');
        ++i;
      } else if (const std::size_t n = utf8_sequence_length(
                     std::string_view(reinterpret_cast<const char*>(s), size), i)) {
        out.append(reinterpret_cast<const char*>(s + i), n);
        i += n;
      } else {
        append_octal_escape(out, s[i]);
        ++i;
      }
    }
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    std::uint32_t c = unit_at(data, i, width);
    // Joins a UTF-16 surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
    // = 0x1F600. The bound on i + 1 keeps a high surrogate at the end from reading past the text;
    // one without a partner goes on to append_wide and shows as \xd83d.
    if (width == CharWidth::Char16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < size) {
      const std::uint32_t low = unit_at(data, i + 1, width);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      append_ascii(out, c, '"');
    } else {
      append_wide(out, c);
    }
  }
}

}  // namespace

void put_raw(ValueText& out, const char* text) {
  out.text += text;
}

void put_bool(ValueText& out, bool value) {
  out.text += value ? "true" : "false";
}

void put_signed(ValueText& out, long long value) {
  append_number(out.text, value);
}

void put_unsigned(ValueText& out, unsigned long long value) {
  append_number(out.text, value);
}

void put_float(ValueText& out, float value) {
  append_float(out.text, value);
}

void put_float(ValueText& out, double value) {
  append_float(out.text, value);
}

void put_float(ValueText& out, long double value) {
  append_float(out.text, value);
}

void put_char(ValueText& out, char32_t code, CharWidth width) {
  out.text += prefix(width);
  out.text += '\'';
  const auto c = static_cast<std::uint32_t>(code);
  if (c < 0x80) {
    append_ascii(out.text, c, '\'');
  } else if (unit_size(width) == 1) {
    append_octal_escape(out.text, c & 0xFF);  // one byte of a sequence
  } else {
    append_wide(out.text, c);
  }
  out.text += '\'';
}

// `size` is in units, and zero units inside the text are shown as \000 rather than ending it. With
// size 0 `data` is not read.
void put_string(ValueText& out, const void* data, std::size_t size, CharWidth width) {
  out.text += prefix(width);
  out.text += '"';
  append_units(out.text, data, size, width);
  out.text += '"';
}

void put_c_string(ValueText& out, const void* data, CharWidth width) {
  if (data == nullptr) {
    out.text += "nullptr";
    return;
  }
  // The length is counted in units of `width`, so the text must end in a zero unit of that same
  // width; a single zero byte does not end char16_t text.
  std::size_t size = 0;
  while (unit_at(data, size, width) != 0) {
    ++size;
  }
  put_string(out, data, size, width);
}

void put_pointer(ValueText& out, const void* address) {
  if (address == nullptr) {
    out.text += "nullptr";
    return;
  }
  out.text += "0x";
  append_number(out.text, reinterpret_cast<std::uintptr_t>(address), 16);
}

void put_placeholder(ValueText& out, const char* signature) {
  const std::string type = type_in_signature(signature);
  // The one value of its type, compared with optionals.
  if (type == "std::nullopt_t") {
    out.text += "std::nullopt";
    return;
  }
  out.text += "<unprintable " + type + ">";
}

// `write` receives the value as an untyped pointer, so it must be the function that matches the
// value's real type. Each call has its own stream, so format flags set by one value do not reach
// the next.
void put_streamed(ValueText& out, void (*write)(std::ostream&, const void*), const void* value) {
  std::ostringstream s;
  write(s, value);
  out.text += s.str();
}

std::string show_text(Shown value) {
  ValueText out;
  value.put(out, value.value);
  // A returned member is not moved implicitly, so without std::move the text would be copied.
  return std::move(out.text);
}

std::string quoted(std::string_view bytes) {
  ValueText out;
  put_string(out, bytes.data(), bytes.size(), CharWidth::Char);
  return std::move(out.text);
}

std::string type_in_signature(std::string_view signature) {
  // GCC: "... [with T = ns::Foo]"; clang: "... [T = ns::Foo]". The template
  // has one parameter, so the type runs to the closing bracket.
  const std::size_t open = signature.find('[');
  // A missing bracket passes npos on to `equals`, and the test below then returns the signature
  // whole. That test also covers an empty signature, since back() is not reached.
  const std::size_t equals = open == std::string_view::npos ? open : signature.find(" = ", open);
  if (equals == std::string_view::npos || signature.back() != ']') {
    return std::string(signature);
  }
  // Skips the three characters of " = ". In "f() [T = int]" the match is at 6, so start is 9 and
  // the length is 13 - 1 - 9 = 3, "int". Cutting at the final bracket keeps brackets within the
  // type, as in "int [3]".
  const std::size_t start = equals + 3;
  return std::string(signature.substr(start, signature.size() - 1 - start));
}

}  // namespace runner::detail
