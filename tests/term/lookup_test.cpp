// Where the lookup searches for a terminal's entry, which file it takes,
// and what it reads.
#include "runner/term/lookup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "runner/term/terminfo.hpp"
#include "tests/term/fixtures.hpp"

namespace term_test {
namespace {

using runner::term::find_terminfo_file;
using runner::term::lookup_terminal;
using runner::term::read_terminfo_file;
using runner::term::TermEnv;
using runner::term::terminfo_directories;

// Builds a TermEnv field by field.
struct Env {
  // A field whose setter is not called stays unset, and the tables tell that apart from an empty
  // string: without terminfo_dirs the home and system directories are searched, while
  // terminfo_dirs("") gives a list of one entry.
  TermEnv env;
  Env& term(std::string v) {
    env.term = std::move(v);
    return *this;
  }
  Env& terminfo(std::string v) {
    env.terminfo = std::move(v);
    return *this;
  }
  Env& terminfo_dirs(std::string v) {
    env.terminfo_dirs = std::move(v);
    return *this;
  }
  Env& home(std::string v) {
    env.home = std::move(v);
    return *this;
  }
  Env& msyscon(std::string v) {
    env.msyscon = std::move(v);
    return *this;
  }
  operator TermEnv() const { return env; }  // NOLINT: tables convert implicitly
};

using Dirs = std::vector<std::string>;
// The order is part of the expected result, since whole vectors are compared. The third path is
// also what an empty entry in terminfo_dirs stands for.
const Dirs kSystem = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                      "/boot/system/data/terminfo"};

Dirs with_system(Dirs front) {
  front.insert(front.end(), kSystem.begin(), kSystem.end());
  return front;
}

TEST(TerminfoDirectories, Order) {
  struct Row {
    std::string_view name;
    TermEnv env;
    Dirs want;
  };
  // Made-up paths such as /a and /h stay in the wanted lists, so a directory need not exist to be
  // listed. A terminfo value goes first and leaves the rest in place, but a terminfo_dirs value
  // replaces home and system. "/b::/c" splits into three entries, the empty middle one becoming
  // /usr/share/terminfo. A lone ":" gives that path twice, so duplicates are kept.
  const Row rows[] = {
      {"nothing_set", Env(), kSystem},
      {"home", Env().home("/h"), with_system({"/h/.terminfo"})},
      {"empty_home_is_unknown", Env().home(""), kSystem},
      {"terminfo_first", Env().terminfo("/a").home("/h"), with_system({"/a", "/h/.terminfo"})},
      {"dirs_replace_home_and_system",
       Env().terminfo_dirs("/b::/c").home("/h"),
       {"/b", "/usr/share/terminfo", "/c"}},
      {"terminfo_then_dirs", Env().terminfo("/a").terminfo_dirs("/b"), {"/a", "/b"}},
      {"empty_dirs_is_one_empty_entry", Env().terminfo_dirs(""), {"/usr/share/terminfo"}},
      {"trailing_colon", Env().terminfo_dirs("/b:"), {"/b", "/usr/share/terminfo"}},
      {"only_colon", Env().terminfo_dirs(":"), {"/usr/share/terminfo", "/usr/share/terminfo"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(terminfo_directories(r.env), r.want);
  }
}

// Env values and wanted paths name places under the test's root as "@/".
std::optional<std::string> rooted(const std::optional<std::string>& value,
                                  const std::string& root) {
  // Unset has to stay unset. Turned into an empty string, terminfo_dirs would become a list with
  // one empty entry and hide the home directory.
  if (!value) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < value->size(); ++i) {
    // Replaces the @ alone and lets the next round copy the slash. With root /tmp/r, "@/B:@/C"
    // becomes "/tmp/r/B:/tmp/r/C". An @ without a slash after it is kept.
    if ((*value)[i] == '@' && i + 1 < value->size() && (*value)[i + 1] == '/') {
      out += root;
    } else {
      out += (*value)[i];
    }
  }
  return out;
}

// term and msyscon are passed on unchanged: they are not directory paths, and a term such as
// ../evil must reach the lookup exactly as the table spells it.
TermEnv rooted(const TermEnv& env, const std::string& root) {
  return TermEnv{env.term, rooted(env.terminfo, root), rooted(env.terminfo_dirs, root),
                 rooted(env.home, root), env.msyscon};
}

struct FindCase {
  std::string_view name;
  std::vector<std::string> files;  // valid entries, relative to the root
  std::vector<std::string> dirs;   // empty directories, relative to the root
  TermEnv env;
  std::optional<std::string> want;  // relative to the root
};

// Must stay above kFindCases, which copies it, because these objects are initialised in the order
// of their definitions.
const std::string kLong(100000, 'o');

// The subdirectory is the first character of term or its code point in hex: o is 6f, O is 4f, and
// the bytes c3 a9 are one character, U+00E9, so its hex form is e9. Both forms are tried in one
// search path before the next, so A/6f wins over B/o. For ../evil the first character is a dot, 2e
// in hex: A/./../evil would lead to evil in the root and A/2e/../evil to A/evil, so both files are
// created. The explicit length 9 keeps the NUL and the x after orvex-t.
const FindCase kFindCases[] = {
    {"terminfo_beats_terminfo_dirs",
     {"A/o/orvex-t", "B/o/orvex-t"},
     {},
     Env().term("orvex-t").terminfo("@/A").terminfo_dirs("@/B"),
     "A/o/orvex-t"},
    {"terminfo_without_entry_falls_through",
     {"B/o/orvex-t"},
     {"A"},
     Env().term("orvex-t").terminfo("@/A").terminfo_dirs("@/B"),
     "B/o/orvex-t"},
    {"dirs_in_order",
     {"B/o/orvex-t", "C/o/orvex-t"},
     {},
     Env().term("orvex-t").terminfo_dirs("@/B:@/C"),
     "B/o/orvex-t"},
    {"later_dir",
     {"C/o/orvex-t"},
     {"B"},
     Env().term("orvex-t").terminfo_dirs("@/B:@/C"),
     "C/o/orvex-t"},
    {"missing_dir_skipped",
     {"C/o/orvex-t"},
     {},
     Env().term("orvex-t").terminfo_dirs("@/nowhere:@/C"),
     "C/o/orvex-t"},
    {"empty_entry_then_dir",
     {"C/o/orvex-t"},
     {},
     Env().term("orvex-t").terminfo_dirs(":@/C"),
     "C/o/orvex-t"},
    {"home_terminfo",
     {"H/.terminfo/o/orvex-t"},
     {},
     Env().term("orvex-t").home("@/H"),
     "H/.terminfo/o/orvex-t"},
    {"terminfo_before_home",
     {"A/o/orvex-t", "H/.terminfo/o/orvex-t"},
     {},
     Env().term("orvex-t").terminfo("@/A").home("@/H"),
     "A/o/orvex-t"},
    {"dirs_hide_home",
     {"H/.terminfo/o/orvex-t"},
     {"B"},
     Env().term("orvex-t").terminfo_dirs("@/B").home("@/H"),
     std::nullopt},
    {"hex_form", {"A/6f/orvex-t"}, {}, Env().term("orvex-t").terminfo("@/A"), "A/6f/orvex-t"},
    {"char_form_before_hex",
     {"A/6f/orvex-t", "A/o/orvex-t"},
     {},
     Env().term("orvex-t").terminfo("@/A"),
     "A/o/orvex-t"},
    {"directory_order_before_form",
     {"A/6f/orvex-t", "B/o/orvex-t"},
     {},
     Env().term("orvex-t").terminfo("@/A").terminfo_dirs("@/B"),
     "A/6f/orvex-t"},
    {"hex_of_upper_case", {"A/4f/Orvex"}, {}, Env().term("Orvex").terminfo("@/A"), "A/4f/Orvex"},
    {"multibyte_first_char",
     {"A/\xc3\xa9/\xc3\xa9-orvex"},
     {},
     Env().term("\xc3\xa9-orvex").terminfo("@/A"),
     "A/\xc3\xa9/\xc3\xa9-orvex"},
    {"multibyte_hex_is_code_point",
     {"A/e9/\xc3\xa9-orvex"},
     {},
     Env().term("\xc3\xa9-orvex").terminfo("@/A"),
     "A/e9/\xc3\xa9-orvex"},
    {"term_unset", {"A/o/orvex-t"}, {}, Env().terminfo("@/A"), std::nullopt},
    {"term_empty", {"A/o/orvex-t"}, {}, Env().term("").terminfo("@/A"), std::nullopt},
    {"term_not_utf8", {"A/\xff/\xff"}, {}, Env().term("\xff").terminfo("@/A"), std::nullopt},
    // Hostile names: each would reach an existing file if it were joined.
    {"term_climbs_out",
     {"evil", "A/evil"},
     {"A/2e"},
     Env().term("../evil").terminfo("@/A"),
     std::nullopt},
    {"term_with_subdirectory", {"A/a/a/b"}, {}, Env().term("a/b").terminfo("@/A"), std::nullopt},
    {"term_dot_dot", {}, {"A"}, Env().term("..").terminfo("@/A"), std::nullopt},
    {"term_dot", {}, {"A"}, Env().term(".").terminfo("@/A"), std::nullopt},
    {"term_with_nul",
     {"A/o/orvex-t"},
     {},
     Env().term(std::string("orvex-t\0x", 9)).terminfo("@/A"),
     std::nullopt},
    {"term_absurdly_long", {}, {"A/o"}, Env().term(kLong).terminfo("@/A"), std::nullopt},
};

TEST(FindTerminfoFile, Cases) {
  for (const FindCase& c : kFindCases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const std::string& f : c.files) {
      // The entry names orvex-t whatever the path is, as in A/4f/Orvex, so these rows check the
      // choice of path and not the names inside the file.
      write_file(root.path() / f, simple_entry("orvex-t"));
    }
    for (const std::string& d : c.dirs) {
      fs::create_directories(root.path() / d);
    }
    std::optional<std::string> want;
    if (c.want) {
      want = root.str() + "/" + *c.want;
    }
    EXPECT_EQ(find_terminfo_file(rooted(c.env, root.str())), want);
  }
}

// No file in the lookup table contains this name, so seeing it proves that the built-in entry was
// used.
const std::vector<std::string> kMinttyNames = {"cygwin"};

struct LookupCase {
  std::string_view name;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<std::string> dirs;
  TermEnv env;
  std::optional<std::vector<std::string>> want;  // names of the entry found
};

// Read as a little-endian number, the first two bytes are 0x6f6e, which is neither of the format
// numbers 0432 and 01036 that compiled entries start with.
const std::vector<std::uint8_t> kGarbage = {'n', 'o', 't', ' ', 'a', 'n', ' ',
                                            'e', 'n', 't', 'r', 'y', '\n'};

// The mintty fallback needs msyscon to be exactly mintty.exe and term to be set and valid UTF-8.
// An empty term passes; an unset one does not, nor does x followed by c3, a two-byte sequence cut
// short. A file that exists but cannot be parsed ends the search, so the good entry in B is not
// tried, yet the fallback still is. The unreadable row puts a directory where the entry file would
// be.
const LookupCase kLookupCases[] = {
    {"found",
     {{"A/o/orvex-t", simple_entry("orvex-t|found")}},
     {},
     Env().term("orvex-t").terminfo("@/A"),
     std::vector<std::string>{"orvex-t", "found"}},
    {"first_existing_file_decides",
     {{"A/o/orvex-t", kGarbage}, {"B/o/orvex-t", simple_entry("orvex-t|second")}},
     {},
     Env().term("orvex-t").terminfo("@/A").terminfo_dirs("@/B"),
     std::nullopt},
    {"unparsable_then_mintty",
     {{"A/o/orvex-t", kGarbage}},
     {},
     Env().term("orvex-t").terminfo("@/A").msyscon("mintty.exe"),
     kMinttyNames},
    {"unreadable_then_mintty",
     {},
     {"A/o/orvex-t"},
     Env().term("orvex-t").terminfo("@/A").msyscon("mintty.exe"),
     kMinttyNames},
    {"not_found_then_mintty",
     {},
     {"A"},
     Env().term("orvex-t").terminfo("@/A").msyscon("mintty.exe"),
     kMinttyNames},
    {"found_beats_mintty",
     {{"A/o/orvex-t", simple_entry("orvex-t")}},
     {},
     Env().term("orvex-t").terminfo("@/A").msyscon("mintty.exe"),
     std::vector<std::string>{"orvex-t"}},
    {"other_console",
     {},
     {"A"},
     Env().term("orvex-t").terminfo("@/A").msyscon("mintty"),
     std::nullopt},
    {"empty_term_then_mintty",
     {{"A/o/orvex-t", simple_entry("orvex-t")}},
     {},
     Env().term("").terminfo("@/A").msyscon("mintty.exe"),
     kMinttyNames},
    {"empty_term_alone", {}, {}, Env().term(""), std::nullopt},
    {"unset_term_skips_mintty", {}, {}, Env().msyscon("mintty.exe"), std::nullopt},
    {"invalid_term_skips_mintty", {}, {}, Env().term("x\xc3").msyscon("mintty.exe"), std::nullopt},
    {"hostile_term_then_mintty",
     {{"evil", simple_entry("evil")}},
     {"A"},
     Env().term("../evil").terminfo("@/A").msyscon("mintty.exe"),
     kMinttyNames},
};

TEST(LookupTerminal, Cases) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [path, bytes] : c.files) {
      write_file(root.path() / path, bytes);
    }
    for (const std::string& d : c.dirs) {
      fs::create_directories(root.path() / d);
    }
    auto caps = lookup_terminal(rooted(c.env, root.str()));
    // Checked first, and as a fatal assertion, so that c.want is dereferenced only when it holds a
    // value. A failure leaves the test function, so later rows do not run.
    ASSERT_EQ(caps.has_value(), c.want.has_value());
    if (caps) {
      EXPECT_EQ(caps->names, *c.want);
    }
  }
}

TEST(LookupTerminal, MinttyEntry) {
  auto caps = lookup_terminal(Env().term("").msyscon("mintty.exe"));
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->names, kMinttyNames);
  EXPECT_TRUE(caps->booleans.empty());
  // Whole maps are compared, so an extra capability fails the test just as a missing one does.
  EXPECT_EQ(caps->numbers, (std::map<std::string, std::uint32_t, std::less<>>{{"colors", 8}}));
  EXPECT_EQ(caps->strings,
            (std::map<std::string, std::string, std::less<>>{{"sgr0", "\x1b[0m"},
                                                             {"bold", "\x1b[1m"},
                                                             {"setaf", "\x1b[3%p1%dm"},
                                                             {"setab", "\x1b[4%p1%dm"}}));
  EXPECT_EQ(runner::term::colour_count(*caps), 8u);
}

TEST(ReadTerminfoFile, RefusesWhatIsNoEntryFile) {
  TempDir root;
  const fs::path fifo = root.path() / "fifo";
  // Nothing opens the FIFO for writing, so a plain blocking open for reading would wait for a
  // writer and hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_terminfo_file(fifo.string()), std::nullopt);  // and does not block

  EXPECT_EQ(read_terminfo_file(root.str()), std::nullopt);
  EXPECT_EQ(read_terminfo_file((root.path() / "missing").string()), std::nullopt);

  const fs::path big = root.path() / "big";
  write_file(big, "x");
  // Grows the file to one byte above the limit. The test below reads a file of exactly the limit,
  // so the pair pins the boundary.
  fs::resize_file(big, runner::term::kMaxEntryFileSize + 1);
  EXPECT_EQ(read_terminfo_file(big.string()), std::nullopt);
}

TEST(ReadTerminfoFile, ReadsWholeFiles) {
  TempDir root;
  const std::vector<std::uint8_t> entry = simple_entry("orvex-t");
  write_file(root.path() / "entry", entry);
  // A link to an entry must read like the entry itself, so a check for a regular file has to
  // follow links.
  fs::create_symlink(root.path() / "entry", root.path() / "link");
  EXPECT_EQ(read_terminfo_file((root.path() / "entry").string()), entry);
  EXPECT_EQ(read_terminfo_file((root.path() / "link").string()), entry);

  const fs::path largest = root.path() / "largest";
  write_file(largest, "abc");
  fs::resize_file(largest, runner::term::kMaxEntryFileSize);
  auto bytes = read_terminfo_file(largest.string());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), runner::term::kMaxEntryFileSize);
  // The fourth byte is the first zero added by resize_file, so the comparison covers the written
  // bytes and the start of the filler.
  EXPECT_EQ((std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 4)),
            (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
}

}  // namespace
}  // namespace term_test
