// Fuzzes the compiled-entry reader and the terminal lookup.
//
// Input: byte 0 shapes the environment (bits 0-4: length of TERM; bits 5-6:
// MSYSCON absent, "mintty.exe", "mintty.exe " or empty; bit 7: TERM unset),
// then the bytes of TERM, then the bytes of a compiled entry.
//
// 1. parse_terminfo on those entry bytes: no crash; an accepted entry starts
//    with one of the two magic numbers, its numbers fit the format's width,
//    its names and strings hold no NUL and its strings occur in the input;
//    every string expands (or is refused) without a crash.
// 2. The whole input also drives a writer of well-formed entries, legacy or
//    extended-number, with or without an extended section; parsing what it
//    wrote must give exactly the capabilities it put in, named as ncurses
//    names the standard ones.
// 3. lookup_terminal with that TERM, TERMINFO and TERMINFO_DIRS pointing to
//    a scratch directory with one real entry under f/ and one under the hex
//    directory 66/, plus an empty file, a garbage file and a directory where
//    entries would be. A TERM without '/' or NUL finds the real entry exactly
//    for those two names, else the built-in entry exactly when MSYSCON is
//    "mintty.exe", else nothing; TERM that is not valid UTF-8 finds nothing.
//    A TERM with '/' may step out of the directory, so only freedom from
//    crashes is checked for it.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_terminfo/ncurses_names.hpp"
#include "runner/model/utf8.hpp"
#include "runner/term/terminfo.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using runner::term::TerminalCaps;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_terminfo: property violated: %s\n", what.c_str());
  std::abort();
}

// ---- a writer of compiled entries -----------------------------------------

struct StringValue {
  bool present = false;
  bool cancelled = false;  // offset -2 rather than -1 when absent
  std::string text;        // never holds NUL
};

struct Entry {
  bool wide = false;  // extended-number format: 32-bit numbers
  std::string names;  // '|'-separated, no NUL
  std::vector<std::uint8_t> booleans;
  std::vector<std::int32_t> numbers;  // -1 absent, -2 cancelled
  std::vector<StringValue> strings;
  bool extended = false;
  std::vector<std::pair<std::string, std::uint8_t>> ext_booleans;
  std::vector<std::pair<std::string, std::int32_t>> ext_numbers;
  std::vector<std::pair<std::string, StringValue>> ext_strings;
};

void put16(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  out.push_back(static_cast<std::uint8_t>(u >> 8));
}

void put_number(std::vector<std::uint8_t>& out, std::int32_t v, bool wide) {
  if (!wide) {
    put16(out, v);
    return;
  }
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((u >> shift) & 0xFF));
  }
}

void pad_even(std::vector<std::uint8_t>& out) {
  if (out.size() % 2 != 0) {
    out.push_back(0);
  }
}

// Appends each value to `table` and returns its offset (-1 or -2 when absent).
std::vector<std::int32_t> lay_out(const std::vector<const StringValue*>& values,
                                  std::string& table) {
  std::vector<std::int32_t> offsets;
  for (const StringValue* v : values) {
    if (!v->present) {
      offsets.push_back(v->cancelled ? -2 : -1);
      continue;
    }
    offsets.push_back(static_cast<std::int32_t>(table.size()));
    table += v->text;
    table += '\0';
  }
  return offsets;
}

std::vector<std::uint8_t> write_entry(const Entry& e) {
  std::vector<std::uint8_t> out;
  std::vector<const StringValue*> values;
  for (const StringValue& s : e.strings) {
    values.push_back(&s);
  }
  std::string table;
  const std::vector<std::int32_t> offsets = lay_out(values, table);

  put16(out, e.wide ? 01036 : 0432);
  put16(out, static_cast<std::int32_t>(e.names.size() + 1));
  put16(out, static_cast<std::int32_t>(e.booleans.size()));
  put16(out, static_cast<std::int32_t>(e.numbers.size()));
  put16(out, static_cast<std::int32_t>(e.strings.size()));
  put16(out, static_cast<std::int32_t>(table.size()));
  out.insert(out.end(), e.names.begin(), e.names.end());
  out.push_back(0);
  out.insert(out.end(), e.booleans.begin(), e.booleans.end());
  pad_even(out);
  for (const std::int32_t n : e.numbers) {
    put_number(out, n, e.wide);
  }
  for (const std::int32_t o : offsets) {
    put16(out, o);
  }
  out.insert(out.end(), table.begin(), table.end());
  if (!e.extended) {
    return out;
  }

  // Extended section: its string table holds the values, then the names of
  // all its capabilities; name offsets count from the first name.
  pad_even(out);
  std::vector<const StringValue*> ext_values;
  for (const auto& [name, value] : e.ext_strings) {
    ext_values.push_back(&value);
  }
  std::string ext_table;
  const std::vector<std::int32_t> ext_offsets = lay_out(ext_values, ext_table);
  const std::size_t names_start = ext_table.size();
  std::vector<std::int32_t> name_offsets;
  const auto add_name = [&](const std::string& name) {
    name_offsets.push_back(static_cast<std::int32_t>(ext_table.size() - names_start));
    ext_table += name;
    ext_table += '\0';
  };
  for (const auto& b : e.ext_booleans) add_name(b.first);
  for (const auto& n : e.ext_numbers) add_name(n.first);
  for (const auto& s : e.ext_strings) add_name(s.first);
  std::size_t items = name_offsets.size();
  for (const StringValue* v : ext_values) {
    items += v->present ? 1 : 0;
  }

  put16(out, static_cast<std::int32_t>(e.ext_booleans.size()));
  put16(out, static_cast<std::int32_t>(e.ext_numbers.size()));
  put16(out, static_cast<std::int32_t>(e.ext_strings.size()));
  put16(out, static_cast<std::int32_t>(items));
  put16(out, static_cast<std::int32_t>(ext_table.size()));
  for (const auto& b : e.ext_booleans) {
    out.push_back(b.second);
  }
  pad_even(out);
  for (const auto& n : e.ext_numbers) {
    put_number(out, n.second, e.wide);
  }
  for (const std::int32_t o : ext_offsets) {
    put16(out, o);
  }
  for (const std::int32_t o : name_offsets) {
    put16(out, o);
  }
  out.insert(out.end(), ext_table.begin(), ext_table.end());
  return out;
}

// What a reader must find in `e`: booleans set by the byte 1, numbers that
// are not negative, strings that are present.
TerminalCaps expected_caps(const Entry& e) {
  const fuzz::StandardNames& std_names = fuzz::ncurses_standard_names();
  TerminalCaps caps;
  for (std::size_t start = 0;;) {
    const std::size_t bar = e.names.find('|', start);
    caps.names.push_back(e.names.substr(start, bar - start));
    if (bar == std::string::npos) {
      break;
    }
    start = bar + 1;
  }
  const auto add_boolean = [&](std::string_view name, std::uint8_t b) {
    if (b == 1) {
      caps.booleans[std::string(name)] = true;
    }
  };
  const auto add_number = [&](std::string_view name, std::int32_t n) {
    if (n >= 0) {
      caps.numbers[std::string(name)] = static_cast<std::uint32_t>(n);
    }
  };
  const auto add_string = [&](std::string_view name, const StringValue& s) {
    if (s.present) {
      caps.strings[std::string(name)] = s.text;
    }
  };
  for (std::size_t i = 0; i < e.booleans.size(); ++i)
    add_boolean(std_names.booleans[i], e.booleans[i]);
  for (std::size_t i = 0; i < e.numbers.size(); ++i) add_number(std_names.numbers[i], e.numbers[i]);
  for (std::size_t i = 0; i < e.strings.size(); ++i) add_string(std_names.strings[i], e.strings[i]);
  if (e.extended) {
    for (const auto& [name, b] : e.ext_booleans) add_boolean(name, b);
    for (const auto& [name, n] : e.ext_numbers) add_number(name, n);
    for (const auto& [name, s] : e.ext_strings) add_string(name, s);
  }
  return caps;
}

std::int32_t make_number(FuzzedDataProvider& in, bool wide) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
  case 0:
    return -1;
  case 1:
    return -2;
  default:
    return wide ? in.ConsumeIntegralInRange<std::int32_t>(0,
                                                          std::numeric_limits<std::int32_t>::max())
                : in.ConsumeIntegralInRange<std::int32_t>(0, 0x7FFF);
  }
}

StringValue make_string(FuzzedDataProvider& in) {
  StringValue v;
  const int kind = in.ConsumeIntegralInRange<int>(0, 3);
  v.present = kind >= 2;
  v.cancelled = kind == 1;
  if (v.present) {
    v.text = in.ConsumeRandomLengthString(16);
    std::replace(v.text.begin(), v.text.end(), '\0', '%');
  }
  return v;
}

Entry make_entry(FuzzedDataProvider& in) {
  const fuzz::StandardNames& std_names = fuzz::ncurses_standard_names();
  Entry e;
  e.wide = in.ConsumeBool();
  const int name_count = in.ConsumeIntegralInRange<int>(1, 3);
  for (int i = 0; i < name_count; ++i) {
    std::string name = in.ConsumeRandomLengthString(12);
    std::replace(name.begin(), name.end(), '\0', '_');
    std::replace(name.begin(), name.end(), '|', '_');
    e.names += (i == 0 ? "" : "|") + name;
  }
  e.booleans.resize(in.ConsumeIntegralInRange<std::size_t>(0, std_names.booleans.size()));
  for (std::uint8_t& b : e.booleans) {
    static constexpr std::uint8_t kBytes[] = {0, 1, 0xFE};
    b = kBytes[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
  }
  e.numbers.resize(in.ConsumeIntegralInRange<std::size_t>(0, std_names.numbers.size()));
  for (std::int32_t& n : e.numbers) {
    n = make_number(in, e.wide);
  }
  // Mostly the first strings, where the colour ones are not; sometimes all.
  const std::size_t max_strings = in.ConsumeBool() ? 64 : std_names.strings.size();
  e.strings.resize(in.ConsumeIntegralInRange<std::size_t>(0, max_strings));
  for (StringValue& s : e.strings) {
    s = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? make_string(in) : StringValue{};
  }
  e.extended = in.ConsumeBool();
  if (e.extended) {
    // Extended names are distinct and never standard ones ("x" and digits).
    int serial = 0;
    const auto next_name = [&] { return "x" + std::to_string(serial++); };
    for (std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, 4); i > 0; --i) {
      e.ext_booleans.emplace_back(next_name(),
                                  in.ConsumeBool() ? 1 : (in.ConsumeBool() ? 0 : 0xFE));
    }
    for (std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, 4); i > 0; --i) {
      e.ext_numbers.emplace_back(next_name(), make_number(in, e.wide));
    }
    for (std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, 4); i > 0; --i) {
      e.ext_strings.emplace_back(next_name(), make_string(in));
    }
  }
  return e;
}

std::string text_of(bool b) {
  return b ? "true" : "false";
}
std::string text_of(std::uint32_t n) {
  return std::to_string(n);
}
std::string text_of(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    }
  }
  return out + "\"";
}

template <class Map>
std::string describe_difference(const char* what, const Map& want, const Map& got) {
  for (const auto& [k, v] : want) {
    const auto it = got.find(k);
    if (it == got.end()) {
      return std::string(what) + " " + k + " missing";
    }
    if (!(it->second == v)) {
      return std::string(what) + " " + k + " differs: wrote " + text_of(v) + ", read " +
             text_of(it->second);
    }
  }
  for (const auto& [k, v] : got) {
    if (!want.contains(k)) {
      return std::string(what) + " " + k + " not written but read as " + text_of(v);
    }
  }
  return {};
}

bool same_caps(const TerminalCaps& a, const TerminalCaps& b) {
  return a.names == b.names && a.booleans == b.booleans && a.numbers == b.numbers &&
         a.strings == b.strings;
}

// ---- the scratch terminfo directory ---------------------------------------

struct Scratch {
  std::string dir;
  TerminalCaps real;
};

const Entry& real_entry() {
  static const Entry e = [] {
    Entry r;
    r.names = "fuzzterm|terminal for fuzzing";
    r.booleans = {0, 1};  // am
    r.numbers.assign(14, -1);
    r.numbers[0] = 80;  // cols
    r.numbers[13] = 8;  // colors
    r.strings.resize(361);
    r.strings[39] = {true, false, "\x1b[0m"};        // sgr0
    r.strings[359] = {true, false, "\x1b[3%p1%dm"};  // setaf
    r.strings[360] = {true, false, "\x1b[4%p1%dm"};  // setab
    return r;
  }();
  return e;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    fail("cannot write " + path);
  }
}

// Never destroyed, so the removal at exit can still read it.
const Scratch& scratch() {
  static const Scratch& s = *[] {
    auto* made_ptr = new Scratch;
    Scratch& made = *made_ptr;
    std::string pattern = (test_support::temp_root() / "orvex-terminfo.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fail("mkdtemp");
    }
    made.dir = pattern;
    const std::vector<std::uint8_t> bytes = write_entry(real_entry());
    ::mkdir((made.dir + "/f").c_str(), 0755);
    ::mkdir((made.dir + "/66").c_str(), 0755);
    ::mkdir((made.dir + "/f/fuzzdir").c_str(), 0755);
    write_file(made.dir + "/f/fuzzterm", bytes);
    write_file(made.dir + "/66/fuzzhex", bytes);
    write_file(made.dir + "/f/fuzzempty", {});
    write_file(made.dir + "/f/fuzzbad", {0x1A, 0x01, 0xFF, 0xFF});
    made.real = expected_caps(real_entry());
    std::atexit([] {
      const std::string& d = scratch().dir;
      for (const char* file : {"/f/fuzzterm", "/66/fuzzhex", "/f/fuzzempty", "/f/fuzzbad"}) {
        ::unlink((d + file).c_str());
      }
      for (const char* sub : {"/f/fuzzdir", "/f", "/66", ""}) {
        ::rmdir((d + sub).c_str());
      }
    });
    return made_ptr;
  }();
  return s;
}

TerminalCaps mintty_caps() {
  TerminalCaps c;
  c.names = {"cygwin"};
  c.strings = {{"sgr0", "\x1b[0m"},
               {"bold", "\x1b[1m"},
               {"setaf", "\x1b[3%p1%dm"},
               {"setab", "\x1b[4%p1%dm"}};
  c.numbers = {{"colors", 8}};
  return c;
}

void check_parsed(std::span<const std::uint8_t> bytes, const TerminalCaps& caps) {
  if (bytes.size() < 12) {
    fail("an entry shorter than its header was accepted");
  }
  const bool legacy = bytes[0] == 0x1A && bytes[1] == 0x01;
  if (!legacy && !(bytes[0] == 0x1E && bytes[1] == 0x02)) {
    fail("an entry without a magic number was accepted");
  }
  const std::uint32_t max = legacy ? 0x7FFF : 0x7FFFFFFF;
  for (const auto& [name, value] : caps.numbers) {
    if (value > max) {
      fail("number " + name + " does not fit the format");
    }
  }
  if (caps.names.empty()) {
    fail("an entry without names");
  }
  const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const std::string& name : caps.names) {
    if (name.find('\0') != std::string::npos || name.find('|') != std::string::npos) {
      fail("a terminal name holds NUL or '|'");
    }
  }
  for (const auto& [name, value] : caps.strings) {
    if (value.find('\0') != std::string::npos || input.find(value) == std::string_view::npos) {
      fail("string " + name + " holds NUL or is not in the input");
    }
    const std::array<runner::term::Param, 9> params = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    (void)runner::term::expand(value, params);
  }
  const bool colour = caps.strings.contains("setaf") && caps.strings.contains("setab");
  const auto colors = caps.numbers.find("colors");
  const std::uint32_t want = colour && colors != caps.numbers.end() ? colors->second : 0;
  if (runner::term::colour_count(caps) != want) {
    fail("colour_count");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Scratch& s = scratch();
  if (size == 0) {
    return 0;
  }

  // 1. Any bytes as an entry.
  const std::uint8_t control = data[0];
  const std::size_t term_length = std::min<std::size_t>(control & 0x1Fu, size - 1);
  const std::string term(reinterpret_cast<const char*>(data + 1), term_length);
  const std::span<const std::uint8_t> entry(data + 1 + term_length, size - 1 - term_length);
  if (const auto caps = runner::term::parse_terminfo(entry)) {
    check_parsed(entry, *caps);
    const auto again = runner::term::parse_terminfo(entry);
    if (!again || !same_caps(*caps, *again)) {
      fail("a second parse differs");
    }
  }

  // 2. A well-formed entry reads back as written.
  {
    FuzzedDataProvider in(data, size);
    const Entry e = make_entry(in);
    const std::vector<std::uint8_t> bytes = write_entry(e);
    const auto got = runner::term::parse_terminfo(bytes);
    if (!got) {
      fail(std::string("a well-formed ") + (e.wide ? "extended-number" : "legacy") +
           (e.extended ? " entry with an extended section" : " entry") + " was refused");
    }
    const TerminalCaps want = expected_caps(e);
    if (got->names != want.names) {
      fail("names differ");
    }
    for (const std::string& d : {describe_difference("boolean", want.booleans, got->booleans),
                                 describe_difference("number", want.numbers, got->numbers),
                                 describe_difference("string", want.strings, got->strings)}) {
      if (!d.empty()) {
        fail(d);
      }
    }
  }

  // 3. The lookup with a hostile TERM.
  runner::term::TermEnv env;
  if ((control & 0x80u) == 0) {
    env.term = term;
  }
  static const std::string kMsyscon[] = {"mintty.exe", "mintty.exe ", ""};
  const unsigned msyscon = (control >> 5) & 3u;
  if (msyscon != 0) {
    env.msyscon = kMsyscon[msyscon - 1];
  }
  env.terminfo = s.dir;
  env.terminfo_dirs = s.dir + "/missing:" + s.dir;
  env.home = s.dir;
  const auto found = runner::term::lookup_terminal(env);
  if (!env.term || term.find('/') != std::string::npos || term.find('\0') != std::string::npos) {
    if (!env.term && found) {
      fail("an entry without TERM");
    }
    return 0;
  }
  const bool mintty = env.msyscon == "mintty.exe";
  std::optional<TerminalCaps> want;
  if (!runner::is_valid_utf8(term)) {
    want = std::nullopt;
  } else if (term == "fuzzterm" || term == "fuzzhex") {
    want = s.real;
  } else if (mintty) {
    want = mintty_caps();
  }
  if (found.has_value() != want.has_value() || (found && !same_caps(*found, *want))) {
    fail("lookup of TERM \"" + term + "\" found " +
         (found ? (found->names.empty() ? "?" : found->names[0]) : "nothing") + ", expected " +
         (want ? want->names[0] : "nothing"));
  }
  return 0;
}
