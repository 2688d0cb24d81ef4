// The interpreter of the parameterized-string language of terminal
// capabilities: a stack machine over the parameters, with printf-style
// output conversions, variables and conditionals.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runner/term/terminfo.hpp"

namespace runner::term {
namespace {

constexpr std::size_t kParamCount = 9;
constexpr std::size_t kStackDepth = 20;
constexpr std::size_t kVariableCount = 26;
// A width or precision above this is no usable field: the conversion then
// drops its whole format directive and prints as if it had none.
constexpr std::uint32_t kMaxFieldWidth = 10000;
// A longer result is refused: no real capability comes near it.
constexpr std::size_t kMaxExpansion = 64 * 1024;

struct Value {
  bool is_string = false;
  std::int32_t number = 0;
  std::string_view text;
};

// Integer arithmetic wraps at 32 bits instead of overflowing.
std::int32_t wrap(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}
std::uint32_t bits(std::int32_t v) {
  return static_cast<std::uint32_t>(v);
}

class Stack {
 public:
  bool push(Value v) {
    if (size_ == values_.size()) {
      return false;
    }
    values_[size_++] = v;
    return true;
  }
  bool push_number(std::int32_t n) { return push(Value{false, n, {}}); }

  // An empty stack pops as 0 or as the empty string; a pop of the other
  // kind of value gives the same.
  std::int32_t pop_number() {
    if (size_ == 0) {
      return 0;
    }
    const Value& v = values_[--size_];
    return v.is_string ? 0 : v.number;
  }
  std::string_view pop_text() {
    if (size_ == 0) {
      return {};
    }
    const Value& v = values_[--size_];
    return v.is_string ? v.text : std::string_view{};
  }

 private:
  std::array<Value, kStackDepth> values_{};
  std::size_t size_ = 0;
};

struct Format {
  bool left = false;   // '-'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool alt = false;    // '#'
  bool zero = false;   // leading '0'
  std::uint32_t width = 0;
  std::optional<std::uint32_t> precision;
};

bool is_conversion(char c) {
  return c == 'd' || c == 'o' || c == 'x' || c == 'X' || c == 's' || c == 'c';
}

// Reads "[:][flags][width][.precision]" starting at `pos`, leaving `pos` on
// the character after it. `present` tells whether anything was read: a
// format directive is only valid before a conversion. Without ':' a '-' or '+'
// is the operator, not a flag. nullopt for a flag after the width.
std::optional<Format> read_format(std::string_view s, std::size_t& pos, bool& present) {
  Format f;
  bool colon = false;
  bool in_numbers = false;  // past the flags: digits or '.' seen
  bool dot = false;
  bool too_wide = false;
  std::uint32_t value = 0;
  present = false;
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c >= '0' && c <= '9') {
      if (c == '0' && !dot && value == 0) {
        f.zero = true;
      }
      in_numbers = true;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > kMaxFieldWidth) {
        too_wide = true;
        value = kMaxFieldWidth;
      }
    } else if (c == '.') {
      if (dot) {
        too_wide = true;
      } else {
        f.width = value;
      }
      dot = true;
      in_numbers = true;
      value = 0;
    } else if (c == ':' || c == '#' || c == ' ' || (colon && (c == '-' || c == '+'))) {
      if (in_numbers) {
        return std::nullopt;
      }
      colon = colon || c == ':';
      f.alt = f.alt || c == '#';
      f.space = f.space || c == ' ';
      f.left = f.left || c == '-';
      f.plus = f.plus || c == '+';
    } else {
      break;
    }
    present = true;
  }
  if (dot) {
    f.precision = value;
  } else {
    f.width = value;
  }
  // An unusable format directive is dropped and the plain conversion remains.
  if (too_wide) {
    f = Format{};
  }
  return f;
}

void pad_into(std::string& out, const Format& f, std::string_view prefix, std::string_view body) {
  const std::size_t length = prefix.size() + body.size();
  const std::size_t fill = f.width > length ? f.width - length : 0;
  if (f.left) {
    out.append(prefix).append(body).append(fill, ' ');
  } else if (f.zero && !f.precision) {
    out.append(prefix).append(fill, '0').append(body);
  } else {
    out.append(fill, ' ').append(prefix).append(body);
  }
}

void format_number(std::string& out, const Format& f, char conversion, std::int32_t value) {
  char buf[16];
  std::string_view sign;
  std::string_view base_prefix;
  std::to_chars_result r{};
  if (conversion == 'd') {
    const std::int64_t wide = value;
    r = std::to_chars(buf, buf + sizeof buf, wide < 0 ? -wide : wide);
    sign = wide < 0 ? "-" : f.plus ? "+" : f.space ? " " : "";
  } else {
    r = std::to_chars(buf, buf + sizeof buf, bits(value), conversion == 'o' ? 8 : 16);
    if (conversion == 'X') {
      for (char* p = buf; p != r.ptr; ++p) {
        if (*p >= 'a' && *p <= 'f') {
          *p = static_cast<char>(*p - 'a' + 'A');
        }
      }
    }
    if (f.alt && value != 0 && conversion != 'o') {
      base_prefix = conversion == 'x' ? "0x" : "0X";
    }
  }
  std::string digits(buf, r.ptr);
  if (f.precision) {
    if (*f.precision == 0 && value == 0) {
      digits.clear();
    } else if (digits.size() < *f.precision) {
      digits.insert(0, *f.precision - digits.size(), '0');
    }
  }
  if (conversion == 'o' && f.alt && (digits.empty() || digits[0] != '0')) {
    digits.insert(0, 1, '0');
  }
  std::string prefix(sign);
  prefix += base_prefix;
  pad_into(out, f, prefix, digits);
}

void format_text(std::string& out, const Format& f, std::string_view text) {
  if (f.precision && text.size() > *f.precision) {
    text = text.substr(0, *f.precision);
  }
  Format spaced = f;
  spaced.zero = false;  // strings are filled with spaces only
  pad_into(out, spaced, {}, text);
}

// After a false %t: moves `pos` onto the 'e' of the matching %e or the ';'
// of the matching %;, skipping nested conditionals. After %e (a taken
// branch ends): the same, but only %; ends the search.
std::size_t skip_branch(std::string_view s, std::size_t pos, bool stop_at_else) {
  int level = 0;
  while (pos < s.size()) {
    if (s[pos] == '%') {
      ++pos;
      if (pos >= s.size()) {
        break;
      }
      if (s[pos] == '?') {
        ++level;
      } else if (s[pos] == ';') {
        if (level == 0) {
          break;
        }
        --level;
      } else if (s[pos] == 'e' && level == 0 && stop_at_else) {
        break;
      }
    }
    ++pos;
  }
  return pos;
}

std::optional<std::size_t> variable_index(char c, bool& is_static) {
  if (c >= 'a' && c <= 'z') {
    is_static = false;
    return static_cast<std::size_t>(c - 'a');
  }
  if (c >= 'A' && c <= 'Z') {
    is_static = true;
    return static_cast<std::size_t>(c - 'A');
  }
  return std::nullopt;
}

// The operators that pop y, then x, and push one number. Division by zero
// gives 0; the one overflowing quotient wraps.
std::int32_t binary_result(char code, std::int32_t x, std::int32_t y) {
  switch (code) {
  case '+':
    return wrap(bits(x) + bits(y));
  case '-':
    return wrap(bits(x) - bits(y));
  case '*':
    return wrap(bits(x) * bits(y));
  case '/':
    return y == 0 ? 0 : (y == -1 ? wrap(0u - bits(x)) : x / y);
  case 'm':
    return y == 0 || y == -1 ? 0 : x % y;
  case '&':
    return x & y;
  case '|':
    return x | y;
  case '^':
    return x ^ y;
  case '=':
    return x == y;
  case '<':
    return x < y;
  case '>':
    return x > y;
  case 'A':
    return x != 0 && y != 0;
  default:  // 'O'
    return x != 0 || y != 0;
  }
}

// One expansion of one string. `run` reads the text and hands each directive
// to `dispatch`; each operator helper starts with `pos_` on its code and
// leaves it on the last character the directive uses, returning false when
// the string is malformed there.
class Interpreter {
 public:
  Interpreter(std::string_view s, std::span<const Param> params) : s_(s) {
    for (std::size_t i = 0; i < kParamCount && i < params.size(); ++i) {
      if (const auto* n = std::get_if<std::int32_t>(&params[i])) {
        param_[i] = Value{false, *n, {}};
      } else {
        param_[i] = Value{true, 0, std::get<std::string>(params[i])};
      }
    }
  }

  std::optional<std::string> run() {
    for (pos_ = 0; pos_ < s_.size(); ++pos_) {
      if (out_.size() > kMaxExpansion) {
        return std::nullopt;
      }
      if (s_[pos_] != '%') {
        out_ += s_[pos_];
        continue;
      }
      ++pos_;
      bool has_format = false;
      const std::optional<Format> format = read_format(s_, pos_, has_format);
      if (!format || pos_ >= s_.size() || (has_format && !is_conversion(s_[pos_]))) {
        return std::nullopt;
      }
      if (!dispatch(s_[pos_], *format)) {
        return std::nullopt;
      }
    }
    if (out_.size() > kMaxExpansion) {
      return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  bool dispatch(char code, const Format& format) {
    switch (code) {
    case '%':
      out_ += '%';
      return true;
    case 'd':
    case 'o':
    case 'x':
    case 'X':
      format_number(out_, format, code, stack_.pop_number());
      return true;
    case 'c':
      put_char();
      return true;
    case 's':
      format_text(out_, format, stack_.pop_text());
      return true;
    case 'l':
      return stack_.push_number(static_cast<std::int32_t>(stack_.pop_text().size()));
    case 'p':
      return push_parameter();
    case 'P':
    case 'g':
      return variable(code);
    case '\'':
      return char_constant();
    case '{':
      return integer_constant();
    case '+':
    case '-':
    case '*':
    case '/':
    case 'm':
    case '&':
    case '|':
    case '^':
    case '=':
    case '<':
    case '>':
    case 'A':
    case 'O': {
      const std::int32_t y = stack_.pop_number();
      const std::int32_t x = stack_.pop_number();
      // Two values were popped, so the push always fits.
      stack_.push_number(binary_result(code, x, y));
      return true;
    }
    case '!':
      stack_.push_number(stack_.pop_number() == 0);
      return true;
    case '~':
      stack_.push_number(~stack_.pop_number());
      return true;
    case 'i':
      increment();
      return true;
    case '?':
    case ';':
      return true;
    case 't':
      if (stack_.pop_number() == 0) {
        pos_ = skip_branch(s_, pos_ + 1, true);
      }
      return true;
    case 'e':
      pos_ = skip_branch(s_, pos_ + 1, false);
      return true;
    default:
      return false;
    }
  }

  // %c: a zero would end the string for C callers; it is sent as 0x80.
  void put_char() {
    const std::int32_t c = stack_.pop_number();
    out_ += c == 0 ? '\x80' : static_cast<char>(bits(c) & 0xFFu);
  }

  // %p[1-9]
  bool push_parameter() {
    if (pos_ + 1 >= s_.size() || s_[pos_ + 1] < '1' || s_[pos_ + 1] > '9') {
      return false;
    }
    ++pos_;
    return stack_.push(param_[static_cast<std::size_t>(s_[pos_] - '1')]);
  }

  // %P[a-zA-Z] sets a variable from a pop, %g[a-zA-Z] pushes it.
  bool variable(char code) {
    bool is_static = false;
    std::optional<std::size_t> index;
    if (pos_ + 1 < s_.size()) {
      index = variable_index(s_[pos_ + 1], is_static);
    }
    if (!index) {
      return false;
    }
    ++pos_;
    std::int32_t& var = is_static ? static_vars_[*index] : dynamic_vars_[*index];
    if (code == 'P') {
      var = stack_.pop_number();
      return true;
    }
    return stack_.push_number(var);
  }

  // %'c'
  bool char_constant() {
    if (pos_ + 2 >= s_.size() || s_[pos_ + 2] != '\'') {
      return false;
    }
    if (!stack_.push_number(static_cast<unsigned char>(s_[pos_ + 1]))) {
      return false;
    }
    pos_ += 2;
    return true;
  }

  // %{nn}
  bool integer_constant() {
    std::uint32_t number = 0;
    std::size_t digits = 0;
    while (pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
      number = number * 10 + static_cast<std::uint32_t>(s_[pos_ + 1] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0 || pos_ + 1 >= s_.size() || s_[pos_ + 1] != '}') {
      return false;
    }
    ++pos_;
    return stack_.push_number(wrap(number));
  }

  // %i: only the first counts, and only numeric parameters change.
  void increment() {
    if (incremented_) {
      return;
    }
    incremented_ = true;
    for (std::size_t i = 0; i < 2; ++i) {
      if (!param_[i].is_string) {
        param_[i].number = wrap(bits(param_[i].number) + 1);
      }
    }
  }

  const std::string_view s_;
  std::size_t pos_ = 0;
  std::array<Value, kParamCount> param_{};
  std::array<std::int32_t, kVariableCount> dynamic_vars_{};
  std::array<std::int32_t, kVariableCount> static_vars_{};
  bool incremented_ = false;
  Stack stack_;
  std::string out_;
};

}  // namespace

std::optional<std::string> expand(std::string_view capability, std::span<const Param> params) {
  return Interpreter(capability, params).run();
}

}  // namespace runner::term
