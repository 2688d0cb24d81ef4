// The compiled-entry reader against the system's database, entries compiled
// by tic, and broken input.
#include "runner/term/terminfo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runner/term/cap_names.hpp"
#include "runner/term/lookup.hpp"
#include "tests/term/fixtures.hpp"
#include "tests/term/tinfo_oracle.hpp"

namespace term_test {
namespace {

using runner::term::parse_terminfo;
using runner::term::TerminalCaps;

template <std::size_t N>
std::vector<std::string> as_strings(const std::array<std::string_view, N>& names) {
  return std::vector<std::string>(names.begin(), names.end());
}

TEST(StandardNames, MatchTheSystemLibraryOrder) {
  // A compiled entry stores standard capabilities by position, without their names, so one name
  // out of place would shift the meaning of those after it. That is why the lists are compared in
  // order.
  EXPECT_EQ(as_strings(runner::term::kBooleanNames), oracle_boolean_names());
  EXPECT_EQ(as_strings(runner::term::kNumberNames), oracle_number_names());
  EXPECT_EQ(as_strings(runner::term::kStringNames), oracle_string_names());
}

// Keeps empty parts: "a||b" gives three, an empty text gives one, and output ending in a newline
// gives an empty last part that callers must expect.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// What infocmp lists for an entry: its names and the names of its
// capabilities by kind (values are taken from the library, already decoded).
struct Listing {
  std::vector<std::string> names;
  std::set<std::string> booleans, numbers, strings;
};

Listing infocmp_listing(const fs::path& dir, const std::string& name) {
  // The loop below needs one capability per line, which -1 gives. -x adds the user-defined ones;
  // without it an entry such as orvex-user would list fewer capabilities than the parser returns.
  CommandResult r = run_command("infocmp -1 -x -A " + shell_quote(dir.string()) + " " +
                                shell_quote(name) + " 2>/dev/null");
  EXPECT_EQ(r.status, 0) << name;
  Listing listing;
  bool first = true;
  for (const std::string& line : split(r.out, '\n')) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (first) {
      listing.names = split(line.substr(0, line.size() - 1), '|');  // drops the final ','
      first = false;
      continue;
    }
    std::string_view cap = line;
    cap.remove_prefix(cap.find_first_not_of('\t'));
    // The first of these marks ends the name and tells the kind; later ones belong to the value.
    // In "cols#80," the mark is the # at index 4, so cols is a number.
    const std::size_t end = cap.find_first_of("#=,@");
    const std::string cap_name(cap.substr(0, end));
    switch (cap[end]) {
    case '#':
      listing.numbers.insert(cap_name);
      break;
    case '=':
      listing.strings.insert(cap_name);
      break;
    case ',':
      listing.booleans.insert(cap_name);
      break;
    default:
      break;  // cancelled
    }
  }
  return listing;
}

template <typename Map>
std::set<std::string> keys(const Map& map) {
  std::set<std::string> out;
  for (const auto& [k, v] : map) {
    out.insert(k);
  }
  return out;
}

// The library's loader refuses a generic entry whole, for what a screen
// program could do with it, not for any fault of the entry. Its own
// decompiler and compiler make a copy without that one flag into `copy`,
// which it then loads like any other.
Loaded load_without_generic_flag(const fs::path& dir, const std::string& name,
                                 const TempDir& copy) {
  CommandResult r = run_command("infocmp -1 -x -A " + shell_quote(dir.string()) + " " +
                                shell_quote(name) + " 2>/dev/null");
  EXPECT_EQ(r.status, 0) << name;
  std::string source;
  for (const std::string& line : split(r.out, '\n')) {
    // Matches the whole line, tab and comma included, as infocmp -1 prints it, so that another
    // capability whose name or value contains gn is kept.
    if (line != "\tgn,") {
      source += line + "\n";
    }
  }
  // User-defined capabilities are allowed here, or the copy would lose them and their value checks
  // would fail.
  compile_entry(copy.path(), source, true);
  // The load makes the copy the entry that oracle_flag, oracle_number and oracle_string answer
  // for, since those take nothing but a capability name.
  return oracle_load(copy.str(), name);
}

// Compares a parsed entry capability by capability with the system's tools.
void expect_matches_system_library(const fs::path& dir, const std::string& name,
                                   const TerminalCaps& caps) {
  SCOPED_TRACE(dir.string() + " " + name);
  const Listing listing = infocmp_listing(dir, name);
  EXPECT_EQ(caps.names, listing.names);
  // The value loops further down walk over caps alone, so a capability the parser missed would go
  // unseen there. Comparing the sets of names first catches it.
  EXPECT_EQ(keys(caps.booleans), listing.booleans);
  EXPECT_EQ(keys(caps.numbers), listing.numbers);
  EXPECT_EQ(keys(caps.strings), listing.strings);
  const TempDir copy("generic-copy");
  bool values_from_copy = false;
  // Must come before the value loops, whose oracle calls read from the entry loaded here. A
  // hard-copy entry is still compared from this load and merely has to have hc; a refused one must
  // have gn and is loaded again from a copy.
  switch (oracle_load(dir.string(), name)) {
  case Loaded::Yes:
    break;
  case Loaded::Hardcopy:
    EXPECT_TRUE(caps.booleans.contains("hc")) << "reported as hard-copy without hc";
    break;
  case Loaded::No:
    ASSERT_TRUE(caps.booleans.contains("gn")) << "refused by the library and not generic";
    ASSERT_EQ(load_without_generic_flag(dir, name, copy), Loaded::Yes);
    values_from_copy = true;
    break;
  }
  for (const auto& [cap, value] : caps.booleans) {
    if (values_from_copy && cap == "gn") {
      continue;  // the one flag the copy leaves out
    }
    EXPECT_EQ(std::optional<bool>(value), oracle_flag(cap)) << cap;
  }
  for (const auto& [cap, value] : caps.numbers) {
    EXPECT_EQ(std::optional<int>(static_cast<int>(value)), oracle_number(cap)) << cap;
  }
  for (const auto& [cap, value] : caps.strings) {
    EXPECT_EQ(std::optional<std::string>(value), oracle_string(cap)) << cap;
  }
}

TEST(SystemDatabase, EveryEntryParsesAsTheSystemLibraryReadsIt) {
  const std::vector<DatabaseEntry> entries = system_database_entries();
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(entries.empty());
  for (const DatabaseEntry& e : entries) {
    auto bytes = runner::term::read_terminfo_file(e.file.string());
    ASSERT_TRUE(bytes.has_value()) << e.file;
    auto caps = parse_terminfo(*bytes);
    ASSERT_TRUE(caps.has_value()) << e.file;
    expect_matches_system_library(e.dir, e.name, *caps);
  }
}

std::string database_path_list() {
  std::string list;
  for (const fs::path& dir : system_database_dirs()) {
    // Two directories /a and /b give /a:/b. A colon at the front would add an empty entry, which
    // terminfo_directories turns into /usr/share/terminfo.
    list += (list.empty() ? "" : ":") + dir.string();
  }
  return list;
}

TEST(SystemDatabase, CommonTerminalsAgreeWithTput) {
  const std::string dirs = database_path_list();
  for (const std::string name : {"xterm", "xterm-256color", "screen", "linux", "vt100", "dumb"}) {
    SCOPED_TRACE(name);
    runner::term::TermEnv env;
    env.term = name;
    // Setting terminfo_dirs takes the home and system directories out of the search. tput is given
    // the same list below, so both sides look in the same places.
    env.terminfo_dirs = dirs;
    auto caps = runner::term::lookup_terminal(env);
    ASSERT_TRUE(caps.has_value());
    EXPECT_EQ(caps->names.front(), name);

    const std::string tput =
        "TERMINFO_DIRS=" + shell_quote(dirs) + " tput -T" + shell_quote(name) + " ";
    CommandResult colors = run_command(tput + "colors");
    ASSERT_EQ(colors.status, 0);
    const int tput_colors = std::stoi(colors.out);
    auto number = caps->numbers.find("colors");
    // tput prints -1 for a number the entry lacks, and the parser leaves such a number out of the
    // map.
    if (tput_colors < 0) {
      EXPECT_EQ(number, caps->numbers.end());
    } else {
      ASSERT_NE(number, caps->numbers.end());
      EXPECT_EQ(number->second, static_cast<std::uint32_t>(tput_colors));
    }

    CommandResult setaf = run_command(tput + "setaf 1 2>/dev/null");
    auto ours = caps->strings.find("setaf");
    // tput exits with a failure status when the entry has no setaf. colour_count must then be 0,
    // whatever colors says.
    if (setaf.status != 0) {
      EXPECT_EQ(ours, caps->strings.end());
      EXPECT_EQ(runner::term::colour_count(*caps), 0u);
    } else {
      ASSERT_NE(ours, caps->strings.end());
      const runner::term::Param one[] = {1};
      EXPECT_EQ(runner::term::expand(ours->second, one), setaf.out);
      EXPECT_EQ(runner::term::colour_count(*caps), static_cast<std::uint32_t>(tput_colors));
    }
  }
}

// Low byte first: 1a 01 gives 0x011a, which is 0432 in octal. A file shorter than two bytes makes
// at() throw.
std::uint16_t magic_of(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint16_t>(bytes.at(0) | (bytes.at(1) << 8));
}

struct TicCase {
  std::string_view name;
  std::string_view source;
  bool extended;  // tic -x: user-defined capabilities allowed
  // Octal, as the leading zero says: 0432 is 282 and 01036 is 542. The first format stores 16-bit
  // numbers, the second 32-bit ones.
  std::uint16_t magic;
  TerminalCaps want;
};

// DamagedEntry takes the third row by index and opens its file under a fixed name, so a new row
// belongs after it. That row has numbers such as 65536 and 70000, too large for 16 bits, and so
// expects 01036. The wanted strings hold the bytes after tic has resolved its escapes: ^G is a
// bell and \E an escape byte, while parameter codes such as %p1%d stay as written.
const TicCase kTicCases[] = {
    {"legacy",
     "orvex-legacy|legacy format entry,\n"
     "\tam, xenl,\n"
     "\tcols#80, lines#24, colors#8,\n"
     "\tbel=^G, cup=\\E[%i%p1%d;%p2%dH, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm,\n"
     "\tsgr0=\\E[m, kf1=\\EOP, slength=\\Ez,\n",
     false,
     0432,
     {{"orvex-legacy", "legacy format entry"},
      {{"am", true}, {"xenl", true}},
      {{"cols", 80}, {"lines", 24}, {"colors", 8}},
      {{"bel", "\a"},
       {"cup", "\x1b[%i%p1%d;%p2%dH"},
       {"setaf", "\x1b[3%p1%dm"},
       {"setab", "\x1b[4%p1%dm"},
       {"sgr0", "\x1b[m"},
       {"kf1", "\x1bOP"},
       {"slength", "\x1bz"}}}},
    {"legacy_with_user_capabilities",
     "orvex-user|legacy numbers with an extended section,\n"
     "\tbce, XT,\n"
     "\tcolors#256, Orvexnum#300,\n"
     "\tsetaf=\\E[38;5;%p1%dm, setab=\\E[48;5;%p1%dm,\n"
     "\tSmulx=\\E[4:%p1%dm, Orvexstr=hello, Orvexempty=, memu=\\Em,\n",
     true,
     0432,
     {{"orvex-user", "legacy numbers with an extended section"},
      {{"bce", true}, {"XT", true}},
      {{"colors", 256}, {"Orvexnum", 300}},
      {{"setaf", "\x1b[38;5;%p1%dm"},
       {"setab", "\x1b[48;5;%p1%dm"},
       {"Smulx", "\x1b[4:%p1%dm"},
       {"Orvexstr", "hello"},
       {"Orvexempty", ""},
       {"memu", "\x1bm"}}}},
    {"extended_numbers",
     "orvex-wide|wide numbers|extended-number format entry,\n"
     "\tam, Su,\n"
     "\tcolors#0x10000, pairs#65536, cols#132, Orvexnum#70000, Orvexsmall#7,\n"
     "\tsetaf=\\E[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm,\n"
     "\tsetab=\\E[48;5;%p1%dm, op=\\E[39;49m, Orvexstr=wide,\n",
     true,
     01036,
     {{"orvex-wide", "wide numbers", "extended-number format entry"},
      {{"am", true}, {"Su", true}},
      {{"colors", 65536}, {"pairs", 65536}, {"cols", 132}, {"Orvexnum", 70000}, {"Orvexsmall", 7}},
      {{"setaf", "\x1b[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm"},
       {"setab", "\x1b[48;5;%p1%dm"},
       {"op", "\x1b[39;49m"},
       {"Orvexstr", "wide"}}}},
    // Well-formed entries that the library's loader refuses for a screen.
    {"hardcopy",
     "orvex-paper|hard-copy terminal,\n"
     "\thc, os,\n"
     "\tcols#132,\n"
     "\tbel=^G, cr=\\r, ff=^L, hd=\\Eh,\n",
     false,
     0432,
     {{"orvex-paper", "hard-copy terminal"},
      {{"hc", true}, {"os", true}},
      {{"cols", 132}},
      {{"bel", "\a"}, {"cr", "\r"}, {"ff", "\f"}, {"hd", "\x1bh"}}}},
    {"generic",
     "orvex-any|generic terminal,\n"
     "\tam, gn,\n"
     "\tcols#80,\n"
     "\tbel=^G, cr=\\r, cud1=\\n, ind=\\n,\n",
     false,
     0432,
     {{"orvex-any", "generic terminal"},
      {{"am", true}, {"gn", true}},
      {{"cols", 80}},
      {{"bel", "\a"}, {"cr", "\r"}, {"cud1", "\n"}, {"ind", "\n"}}}},
};

void expect_caps_eq(const TerminalCaps& got, const TerminalCaps& want) {
  EXPECT_EQ(got.names, want.names);
  EXPECT_EQ(got.booleans, want.booleans);
  EXPECT_EQ(got.numbers, want.numbers);
  EXPECT_EQ(got.strings, want.strings);
}

TEST(CompiledByTic, ParsesEachFormat) {
  for (const TicCase& c : kTicCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    compile_entry(dir.path(), c.source, c.extended);
    const std::string& name = c.want.names.front();
    const std::vector<std::uint8_t> bytes = read_file(dir.path() / name.substr(0, 1) / name);
    EXPECT_EQ(magic_of(bytes), c.magic);  // the fixture covers the format it claims
    auto caps = parse_terminfo(bytes);
    ASSERT_TRUE(caps.has_value());
    expect_caps_eq(*caps, c.want);
    // A second check beside the hand-written want. The hardcopy and generic rows also take
    // expect_matches_system_library through its Hardcopy and No branches.
    expect_matches_system_library(dir.path(), name, *caps);
  }
}

// Every capability a parse of a prefix returns must be one the whole entry
// has, with the same value: a prefix may end exactly where the standard part
// ends, and then the extended capabilities are missing.
void expect_prefixes_sane(const std::vector<std::uint8_t>& bytes) {
  auto whole = parse_terminfo(bytes);
  ASSERT_TRUE(whole.has_value());
  std::size_t accepted = 0;
  // Runs from the empty prefix to one byte short of the whole entry, which would be accepted and
  // spoil the count.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    auto part = parse_terminfo(std::span(bytes.data(), length));
    if (!part) {
      continue;
    }
    ++accepted;
    SCOPED_TRACE(length);
    EXPECT_EQ(part->names, whole->names);
    for (const auto& [k, v] : part->strings) {
      // at() throws when the whole entry lacks the name, so an invented capability fails the test
      // too.
      EXPECT_EQ(whole->strings.at(k), v) << k;
    }
    for (const auto& [k, v] : part->numbers) {
      EXPECT_EQ(whole->numbers.at(k), v) << k;
    }
    for (const auto& [k, v] : part->booleans) {
      EXPECT_EQ(whole->booleans.at(k), v) << k;
    }
  }
  // Only the prefix that stops before the extended section can be whole.
  EXPECT_LE(accepted, 1u);
}

TEST(TruncatedEntry, EveryPrefixIsRejectedOrConsistent) {
  for (const TicCase& c : kTicCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    compile_entry(dir.path(), c.source, c.extended);
    const std::string& name = c.want.names.front();
    expect_prefixes_sane(read_file(dir.path() / name.substr(0, 1) / name));
  }
  for (const DatabaseEntry& e : system_database_entries()) {
    if (e.name == "xterm-256color" || e.name == "xterm") {
      SCOPED_TRACE(e.file);
      expect_prefixes_sane(read_file(e.file));
    }
  }
}

// The valid base entry of the malformed cases: booleans am and xenl,
// numbers cols and lines, strings bel and cr.
EntryFields base_fields() {
  EntryFields f;
  // Position decides the name: boolean 1 is am and 4 is xenl. Number 0 is cols and 2 is lines,
  // with -1 marking number 1 as absent. String 1 is bel at table offset 0 and string 2 is cr at
  // offset 2.
  f.booleans = {0, 1, 0, 0, 1};
  f.numbers = {80, -1, 24};
  f.string_offsets = {-1, 0, 2};
  // The explicit length 4 is needed because the literal contains NULs; without it the string would
  // stop after the bell.
  f.table = std::string("\a\0\r\0", 4);
  return f;
}

// Low byte first, with negatives in two's complement: -3 is written as fd ff and 0433 as 1b 01.
void set16(std::vector<std::uint8_t>& bytes, std::size_t at, int value) {
  bytes.at(at) = static_cast<std::uint8_t>(value & 0xFF);
  bytes.at(at + 1) = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Where the string offsets of the base entry start: the header, the names
// with their NUL, 5 booleans, the pad to an even offset, 3 numbers.
constexpr std::size_t kBaseNamesSize = sizeof("orvex-t|hand-built test entry");
// In numbers this is 12 + 30 + 5 + 1 + 6 = 54, the pad being 1 because 35 is odd. bel has the
// second offset, so its cases write at 56.
constexpr std::size_t kBaseOffsets = 12 + kBaseNamesSize + 5 + (kBaseNamesSize + 5) % 2 + 6;
// An extended section with the one boolean XT.
const std::vector<std::uint8_t> kExtendedXT = {1,   0,   0, 0, 0, 0, 1, 0, 3, 0,  // header
                                               1,   0,                            // XT set, pad
                                               0,   0,                            // name offset
                                               'X', 'T', 0};

struct BrokenCase {
  std::string_view name;
  void (*mutate)(std::vector<std::uint8_t>&);
};

// The header is six 16-bit fields: format at 0, size of the names at 2, counts of booleans,
// numbers and strings at 4, 6 and 8, table size at 10. Some rows sit just past a limit: the base
// table has 4 bytes, so size 5 overruns the entry by one and string offset 4 is the first one
// outside. Among negative offsets -1 means absent and -2 cancelled, which leaves -3 without a
// meaning.
const BrokenCase kBrokenCases[] = {
    {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }},
    {"one_byte", [](std::vector<std::uint8_t>& b) { b.resize(1); }},
    {"header_only", [](std::vector<std::uint8_t>& b) { b.resize(12); }},
    {"bad_magic", [](std::vector<std::uint8_t>& b) { set16(b, 0, 0433); }},
    {"byte_swapped_magic", [](std::vector<std::uint8_t>& b) { set16(b, 0, 0x1A01); }},
    {"negative_names_size", [](std::vector<std::uint8_t>& b) { set16(b, 2, -1); }},
    {"negative_string_count", [](std::vector<std::uint8_t>& b) { set16(b, 8, -2); }},
    {"names_without_nul",
     [](std::vector<std::uint8_t>& b) { b.at(12 + kBaseNamesSize - 1) = 'x'; }},
    {"boolean_count_past_end", [](std::vector<std::uint8_t>& b) { set16(b, 4, 30000); }},
    {"table_size_past_end", [](std::vector<std::uint8_t>& b) { set16(b, 10, 5); }},
    {"string_offset_at_table_end",
     [](std::vector<std::uint8_t>& b) { set16(b, kBaseOffsets + 2, 4); }},
    {"string_offset_far_out",
     [](std::vector<std::uint8_t>& b) { set16(b, kBaseOffsets + 2, 32000); }},
    {"string_offset_minus_three",
     [](std::vector<std::uint8_t>& b) { set16(b, kBaseOffsets + 2, -3); }},
    {"last_string_without_nul", [](std::vector<std::uint8_t>& b) { b.back() = 'x'; }},
    {"partial_extended_header",
     [](std::vector<std::uint8_t>& b) {
       // Three bytes are too few for the ten-byte extended header, and they must not be passed
       // over as padding.
       b.insert(b.end(), {0, 0, 1});
     }},
    {"extended_counts_past_end",
     [](std::vector<std::uint8_t>& b) {
       b.insert(b.end(), {1, 0, 0, 0, 0, 0, 1, 0, 9, 0});
     }},
    {"extended_name_outside_table",
     [](std::vector<std::uint8_t>& b) {
       // one boolean (+pad), names offset 5 in a 3-byte table
       b.insert(b.end(), {1, 0, 0, 0, 0, 0, 1, 0, 3, 0, 1, 0, 5, 0, 'X', 'T', 0});
     }},
    {"extended_name_without_nul",
     [](std::vector<std::uint8_t>& b) {
       b.insert(b.end(), {1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 1, 0, 0, 0, 'X', 'T'});
     }},
};

TEST(BrokenEntry, IsRejected) {
  // The unbroken entry has to parse, or the rows below could be rejected for a fault they share
  // instead of their own.
  const std::vector<std::uint8_t> base = build_entry(base_fields());
  auto good = parse_terminfo(base);
  ASSERT_TRUE(good.has_value());
  expect_caps_eq(*good, TerminalCaps{{"orvex-t", "hand-built test entry"},
                                     {{"am", true}, {"xenl", true}},
                                     {{"cols", 80}, {"lines", 24}},
                                     {{"bel", "\a"}, {"cr", "\r"}}});
  // Does the same for the extended rows by proving that a section appended to the base is read.
  // The base is 64 bytes long, an even size, so no pad goes before the section.
  std::vector<std::uint8_t> extended = base;
  extended.insert(extended.end(), kExtendedXT.begin(), kExtendedXT.end());
  auto with_xt = parse_terminfo(extended);
  ASSERT_TRUE(with_xt.has_value());
  EXPECT_EQ(with_xt->booleans,
            (std::map<std::string, bool, std::less<>>{{"am", true}, {"xenl", true}, {"XT", true}}));
  for (const BrokenCase& c : kBrokenCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = base;
    c.mutate(bytes);
    EXPECT_EQ(parse_terminfo(bytes), std::nullopt);
  }
}

struct OddCase {
  std::string_view name;
  EntryFields fields;
  TerminalCaps want;
};

// Entries that are unusual but valid.
const OddCase kOddCases[] = {
    {"cancelled_and_absent_values",
     {"c|cancelled", {0xFE, 1, 2}, {-2, -1, 7}, {-2, -1, 0}, std::string("x\0", 2)},
     {{"c", "cancelled"}, {{"am", true}}, {{"lines", 7}}, {{"cr", "x"}}}},
    {"shared_suffix_and_empty_string",
     {"s", {}, {}, {1, 3, 2}, std::string("ab\0c\0", 5)},
     {{"s"}, {}, {}, {{"cbt", "b"}, {"bel", "c"}, {"cr", ""}}}},
    {"single_name", {"only", {}, {}, {}, ""}, {{"only"}, {}, {}, {}}},
    {"more_capabilities_than_known",
     {"m", std::vector<std::uint8_t>(50, 1), std::vector<std::int16_t>(45, 3), {}, ""},
     {{"m"},
      [] {
        std::map<std::string, bool, std::less<>> all;
        for (auto n : runner::term::kBooleanNames) all[std::string(n)] = true;
        return all;
      }(),
      [] {
        // The 45 numbers follow the 50 flags in the entry, so reading 3 for each known name also
        // shows that the surplus flags were stepped over and not taken for an error.
        std::map<std::string, std::uint32_t, std::less<>> all;
        for (auto n : runner::term::kNumberNames) all[std::string(n)] = 3;
        return all;
      }(),
      {}}},
};

// In the first row 0xFE and 2 do not count as true, which leaves am at index 1, and -2 and -1 drop
// the first two numbers and strings. In the second row the table is a, b, NUL, c, NUL: offset 1
// starts inside "ab" and gives "b", offset 3 gives "c", and offset 2 points at a NUL and gives an
// empty string.
TEST(OddEntry, ParsesAsWritten) {
  for (const OddCase& c : kOddCases) {
    SCOPED_TRACE(c.name);
    auto caps = parse_terminfo(build_entry(c.fields));
    ASSERT_TRUE(caps.has_value());
    expect_caps_eq(*caps, c.want);
  }
}

bool contains(const std::vector<std::uint8_t>& hay, std::string_view needle) {
  // The cast matters where char is signed: a needle byte 0xff would be -1 there and not equal 255.
  // An empty needle is found in a hay that has bytes, so empty strings pass.
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [](std::uint8_t h, char n) { return h == static_cast<unsigned char>(n); }) !=
         hay.end();
}

// Random damage to a real entry: whatever parses must have come from the
// bytes themselves.
TEST(DamagedEntry, ParsesOnlyFromItsOwnBytes) {
  TempDir dir;
  compile_entry(dir.path(), kTicCases[2].source, true);
  const std::vector<std::uint8_t> good = read_file(dir.path() / "o" / "orvex-wide");
  // The fixed seed gives the same sequence of damage on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(20240611);
  std::size_t parsed = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    const int damage = 1 + static_cast<int>(rng() % 4);
    for (int d = 0; d < damage; ++d) {
      bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    }
    auto caps = parse_terminfo(bytes);
    if (!caps) {
      continue;
    }
    ++parsed;
    for (const auto& [k, v] : caps->strings) {
      EXPECT_TRUE(contains(bytes, v)) << k;
      const auto& known = runner::term::kStringNames;
      // Standard names come from the parser's own list and are not stored in the entry, so just
      // the user-defined ones are looked for in the bytes.
      if (std::find(known.begin(), known.end(), k) == known.end()) {
        EXPECT_TRUE(contains(bytes, k)) << k;
      }
    }
  }
  // Most single-byte damage lands in values and leaves a parsable entry.
  EXPECT_GT(parsed, 0u);
}

TEST(ColourCount, NeedsBothColourStrings) {
  struct Row {
    std::string_view name;
    // The members are filled in the order names, booleans, numbers, strings, which is how the bare
    // braces in the rows are to be read.
    TerminalCaps caps;
    std::uint32_t want;
  };
  // A count needs colors, setaf and setab together: 256 with setaf alone gives 0, and setf and
  // setb do not stand in for the missing pair.
  const Row rows[] = {
      {"all", {{}, {}, {{"colors", 256}}, {{"setaf", "a"}, {"setab", "b"}}}, 256},
      {"no_setab", {{}, {}, {{"colors", 256}}, {{"setaf", "a"}}}, 0},
      {"no_setaf", {{}, {}, {{"colors", 8}}, {{"setab", "b"}}}, 0},
      {"no_colors", {{}, {}, {}, {{"setaf", "a"}, {"setab", "b"}}}, 0},
      {"old_colour_strings_only", {{}, {}, {{"colors", 8}}, {{"setf", "a"}, {"setb", "b"}}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(runner::term::colour_count(r.caps), r.want);
  }
}

}  // namespace
}  // namespace term_test
