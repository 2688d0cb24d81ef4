// Fuzzes the parameterized-string interpreter two ways on every input.
//
// 1. Crash freedom: the bytes up to the first NUL are a capability string;
//    the bytes after it give zero to nine parameters. expand() may refuse
//    the string but must not crash, hang or read out of bounds.
// 2. Differential: the whole input drives a generator of well-formed
//    strings, expanded by expand() and by ncurses' tiparm; both must give the
//    same bytes. The generator tracks the stack, so it knows every value and
//    leaves out what the language leaves undefined or what ncurses does its
//    own way:
//    - strings without %p: ncurses then pushes all parameters first, the old
//      termcap convention; every generated string uses %p at least once;
//    - popping an empty stack, popping a string as a number or a number as a
//      string (ncurses gives 0 or "" silently), and more than 16 values on
//      the stack (ncurses drops pushes beyond 20 with a debug message);
//    - %+ %- %* and %/ %m of INT_MIN by -1, whose results overflow int
//      (undefined in ncurses' C arithmetic); division by zero is kept, both
//      give 0;
//    - %c of a non-zero value whose low byte is 0: ncurses cuts its C string
//      there (a value of 0 is kept: both send 0x80);
//    - reading a variable not set earlier in the same string: ncurses keeps
//      %P[A-Z] from one call to the next, and zeroes %P[a-z] on each call;
//    - the '+' flag (ncurses takes "%:+" as the + operator), '#' with %d, and
//      any flag but '-' with %s, all undefined for printf or unsupported;
//    - string parameters other than "%pN%s" and "%pN%l" directly: ncurses
//      learns a parameter's type only from those two patterns; strings never
//      hold NUL (C strings);
//    - more than one %i (ncurses adds 1 on every %i, the interpreter once),
//      %i with a string or INT_MAX as first or second parameter;
//    - unknown codes, %e or %; outside a conditional, a string ending in
//      '%', %p0, and char constants other than printable ASCII without
//      quote, backslash and '%' (ncurses reads escapes there).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_tparm/ncurses_oracle.hpp"
#include "runner/term/terminfo.hpp"

namespace {

using runner::term::Param;
using Params = std::array<Param, 9>;

constexpr std::size_t kMaxStack = 16;
constexpr int kMaxDepth = 4;
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

struct State {
  std::vector<std::int32_t> stack;
  std::array<std::optional<std::int32_t>, 26> dynamic_vars{};
  std::array<std::optional<std::int32_t>, 26> static_vars{};
  Params params;  // as the interpreters see them here (after any %i)
};

class Generator {
 public:
  Generator(FuzzedDataProvider& in, const Params& params) : in_(in) { start_.params = params; }

  // The string, and the parameters to pass: string parameters the string
  // never names become numbers, so ncurses reads every one with its type.
  std::string build(Params& params_out) {
    State st = start_;
    sequence(st, 0);
    if (!used_param_) {
      const std::size_t k = in_.ConsumeIntegralInRange<std::size_t>(0, 8);
      if (std::holds_alternative<std::string>(st.params[k])) {
        emit_param(k);
        used_string_[k] = true;
        out_ += "%s";
      } else {
        emit_param(k);
        out_ += "%d";
      }
    }
    params_out = start_.params;
    for (std::size_t i = 0; i < params_out.size(); ++i) {
      if (std::holds_alternative<std::string>(params_out[i]) && !used_string_[i]) {
        params_out[i] = std::int32_t{0};
      }
    }
    return out_;
  }

 private:
  void sequence(State& st, int depth) {
    while (budget_ > 0 && in_.remaining_bytes() > 0) {
      const int choice = in_.ConsumeIntegralInRange<int>(0, 15);
      if (choice == 0) {
        return;
      }
      --budget_;
      item(st, choice, depth);
    }
  }

  void emit_param(std::size_t k) {
    out_ += "%p";
    out_ += static_cast<char>('1' + k);
    used_param_ = true;
  }

  std::int32_t pop(State& st) {
    const std::int32_t v = st.stack.back();
    st.stack.pop_back();
    return v;
  }

  void push_constant(State& st, bool small) {
    const std::int32_t v = small ? in_.ConsumeIntegralInRange<std::int32_t>(0, 2)
                                 : in_.ConsumeIntegralInRange<std::int32_t>(0, kIntMax);
    out_ += "%{" + std::to_string(v) + "}";
    st.stack.push_back(v);
  }

  // "[:][flags][width][.precision]" for a conversion; flags '-', '#', ' ' and
  // a leading '0', each only where printf defines it.
  std::string format_spec(char conversion) {
    std::string flags;
    if (in_.ConsumeBool()) {
      flags += '-';
    }
    if (conversion != 's') {
      if (conversion != 'd' && in_.ConsumeBool()) {
        flags += '#';
      }
      if (in_.ConsumeBool()) {
        flags += ' ';
      }
    }
    std::string directive;
    if (!flags.empty()) {
      // Without ':' a leading '-' is the operator.
      if (flags[0] == '-' || in_.ConsumeBool()) {
        directive += ':';
      }
      directive += flags;
    }
    if (conversion != 's' && in_.ConsumeBool()) {
      directive += '0';
    }
    if (in_.ConsumeBool()) {
      directive += std::to_string(in_.ConsumeIntegralInRange<int>(1, 99));
    }
    if (in_.ConsumeBool()) {
      directive += '.' + std::to_string(in_.ConsumeIntegralInRange<int>(0, 99));
    }
    return directive;
  }

  void item(State& st, int choice, int depth) {
    switch (choice) {
    case 1: {  // literal bytes
      const std::size_t n = in_.ConsumeIntegralInRange<std::size_t>(1, 4);
      for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(in_.ConsumeIntegral<std::uint8_t>());
        out_ += c == '%' || c == '\0' ? 'x' : c;
      }
      break;
    }
    case 2:
      out_ += "%%";
      break;
    case 3: {  // a parameter: a number pushed, or a string printed or measured
      const std::size_t k = in_.ConsumeIntegralInRange<std::size_t>(0, 8);
      if (const auto* text = std::get_if<std::string>(&st.params[k])) {
        if (in_.ConsumeBool()) {
          emit_param(k);
          out_ += "%" + format_spec('s') + "s";
        } else if (st.stack.size() < kMaxStack) {
          emit_param(k);
          out_ += "%l";
          st.stack.push_back(static_cast<std::int32_t>(text->size()));
        }
        used_string_[k] = true;
      } else if (st.stack.size() < kMaxStack) {
        emit_param(k);
        st.stack.push_back(std::get<std::int32_t>(st.params[k]));
      }
      break;
    }
    case 4:
      if (st.stack.size() < kMaxStack) {
        push_constant(st, in_.ConsumeBool());
      }
      break;
    case 5:
      if (st.stack.size() < kMaxStack) {
        static constexpr std::string_view kChars =
            "abcxyzABCXYZ0189 !\"#$&()*+,-./:;<=>?@[]^_`{|}~";
        const char c = kChars[in_.ConsumeIntegralInRange<std::size_t>(0, kChars.size() - 1)];
        out_ += "%'";
        out_ += c;
        out_ += '\'';
        st.stack.push_back(static_cast<unsigned char>(c));
      }
      break;
    case 6:
      if (!st.stack.empty()) {
        static constexpr char kConversions[] = {'d', 'o', 'x', 'X'};
        const char conv = kConversions[in_.ConsumeIntegralInRange<std::size_t>(0, 3)];
        out_ += "%" + format_spec(conv) + conv;
        pop(st);
      }
      break;
    case 7:
      if (!st.stack.empty() && (st.stack.back() == 0 || (st.stack.back() & 0xFF) != 0)) {
        out_ += "%c";
        pop(st);
      }
      break;
    case 8:
      if (!st.stack.empty()) {
        const auto letter = in_.ConsumeIntegralInRange<std::size_t>(0, 51);
        out_ += "%P";
        if (letter < 26) {
          out_ += static_cast<char>('a' + letter);
          st.dynamic_vars[letter] = pop(st);
        } else {
          out_ += static_cast<char>('A' + letter - 26);
          st.static_vars[letter - 26] = pop(st);
        }
      }
      break;
    case 9: {
      if (st.stack.size() >= kMaxStack) {
        break;
      }
      std::vector<std::pair<char, std::int32_t>> set;
      for (std::size_t i = 0; i < 26; ++i) {
        if (st.dynamic_vars[i]) {
          set.emplace_back(static_cast<char>('a' + i), *st.dynamic_vars[i]);
        }
        if (st.static_vars[i]) {
          set.emplace_back(static_cast<char>('A' + i), *st.static_vars[i]);
        }
      }
      if (!set.empty()) {
        const auto& [name, value] = set[in_.ConsumeIntegralInRange<std::size_t>(0, set.size() - 1)];
        out_ += "%g";
        out_ += name;
        st.stack.push_back(value);
      }
      break;
    }
    case 10:
    case 11:
      binary(st);
      break;
    case 12:
      if (!st.stack.empty()) {
        const bool negate = in_.ConsumeBool();
        out_ += negate ? "%!" : "%~";
        const std::int32_t v = pop(st);
        st.stack.push_back(negate ? (v == 0 ? 1 : 0) : ~v);
      }
      break;
    case 13:
      increment(st);
      break;
    default:  // 14, 15
      if (depth < kMaxDepth) {
        conditional(st, depth + 1);
      }
      break;
    }
  }

  void binary(State& st) {
    if (st.stack.size() < 2) {
      return;
    }
    static constexpr char kOps[] = {'+', '-', '*', '/', 'm', '&', '|',
                                    '^', '=', '<', '>', 'A', 'O'};
    const char op = kOps[in_.ConsumeIntegralInRange<std::size_t>(0, sizeof kOps - 1)];
    const std::int64_t y = st.stack[st.stack.size() - 1];
    const std::int64_t x = st.stack[st.stack.size() - 2];
    std::int64_t r = 0;
    switch (op) {
    case '+':
      r = x + y;
      break;
    case '-':
      r = x - y;
      break;
    case '*':
      r = x * y;
      break;
    case '/':
      r = y == 0 ? 0 : x / y;
      break;
    case 'm':
      r = y == 0 ? 0 : x % y;
      break;
    case '&':
      r = x & y;
      break;
    case '|':
      r = x | y;
      break;
    case '^':
      r = x ^ y;
      break;
    case '=':
      r = x == y;
      break;
    case '<':
      r = x < y;
      break;
    case '>':
      r = x > y;
      break;
    case 'A':
      r = x != 0 && y != 0;
      break;
    default:
      r = x != 0 || y != 0;
      break;
    }
    const bool overflow =
        r < kIntMin || r > kIntMax || ((op == '/' || op == 'm') && x == kIntMin && y == -1);
    if (overflow) {
      return;
    }
    out_ += '%';
    out_ += op;
    st.stack.resize(st.stack.size() - 2);
    st.stack.push_back(static_cast<std::int32_t>(r));
  }

  void increment(State& st) {
    if (used_increment_) {
      return;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      const auto* n = std::get_if<std::int32_t>(&st.params[i]);
      if (n == nullptr || *n == kIntMax) {
        return;
      }
    }
    used_increment_ = true;
    out_ += "%i";
    for (std::size_t i = 0; i < 2; ++i) {
      st.params[i] = std::get<std::int32_t>(st.params[i]) + 1;
    }
  }

  // "%?" cond "%t" then ["%e" cond "%t" then]... ["%e" else] "%;". A branch
  // that is not taken is generated on a copy of the state, as it never runs.
  void conditional(State& st, int depth) {
    out_ += "%?";
    bool taken = false;
    for (int arm = 0;; ++arm) {
      State skipped = st;
      State& cond_state = taken ? skipped : st;
      sequence(cond_state, depth);
      if (cond_state.stack.empty()) {
        push_constant(cond_state, true);
      }
      const bool truth = pop(cond_state) != 0;
      out_ += "%t";
      if (!taken && truth) {
        sequence(st, depth);
        taken = true;
      } else {
        State copy = cond_state;
        sequence(copy, depth);
      }
      const int next = arm < 3 ? in_.ConsumeIntegralInRange<int>(0, 2) : 0;
      if (next == 0) {
        break;
      }
      out_ += "%e";
      if (next == 1) {  // a plain else part
        if (taken) {
          State copy = st;
          sequence(copy, depth);
        } else {
          sequence(st, depth);
        }
        break;
      }
    }
    out_ += "%;";
  }

  FuzzedDataProvider& in_;
  State start_;
  std::string out_;
  int budget_ = 48;
  bool used_param_ = false;
  bool used_increment_ = false;
  std::array<bool, 9> used_string_{};
};

std::string shown(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    }
  }
  return out;
}

[[noreturn]] void report(const std::string& capability, const Params& params,
                         const std::optional<std::string>& ours,
                         const std::optional<std::string>& theirs) {
  std::fprintf(stderr, "fuzz_tparm: expand() and tiparm disagree\n  string: \"%s\"\n  params:",
               shown(capability).c_str());
  for (const Param& p : params) {
    if (const auto* n = std::get_if<std::int32_t>(&p)) {
      std::fprintf(stderr, " %d", *n);
    } else {
      std::fprintf(stderr, " \"%s\"", shown(std::get<std::string>(p)).c_str());
    }
  }
  std::fprintf(stderr, "\n  expand: %s\n  tiparm: %s\n",
               ours ? ("\"" + shown(*ours) + "\"").c_str() : "(refused)",
               theirs ? ("\"" + shown(*theirs) + "\"").c_str() : "(null)");
  std::abort();
}

Params consume_params(FuzzedDataProvider& in) {
  Params params;
  for (Param& p : params) {
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
      std::string text = in.ConsumeRandomLengthString(12);
      for (char& c : text) {
        c = c == '\0' ? '?' : c;
      }
      p = std::move(text);
    } else if (in.ConsumeBool()) {
      p = in.ConsumeIntegralInRange<std::int32_t>(-3, 300);
    } else {
      p = in.ConsumeIntegral<std::int32_t>();
    }
  }
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // 1. Any string, any parameters, any number of them.
  {
    const std::size_t nul = std::min(bytes.find('\0'), bytes.size());
    const std::string_view capability = bytes.substr(0, nul);
    const std::string_view rest = bytes.substr(std::min(nul + 1, bytes.size()));
    FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 9);
    const Params params = consume_params(in);
    const auto result =
        runner::term::expand(capability, std::span<const Param>(params.data(), count));
    if (result && result->size() > 65 * 1024) {
      std::fprintf(stderr, "fuzz_tparm: an expansion of %zu bytes\n", result->size());
      std::abort();
    }
  }

  // 2. A well-formed string, against ncurses.
  FuzzedDataProvider in(data, size);
  Params params = consume_params(in);
  Generator generator(in, params);
  const std::string capability = generator.build(params);
  const auto ours = runner::term::expand(capability, params);
  const auto theirs = fuzz::ncurses_expand(capability, params);
  if (!ours || !theirs || *ours != *theirs) {
    report(capability, params, ours, theirs);
  }
  return 0;
}
