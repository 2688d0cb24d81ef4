// SipHash-1-3 and the shuffle, against an independent python3 implementation
// (which itself is first checked against SipHash-2-4's published vectors).
#include "runner/engine/shuffle.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace runner::engine {
namespace {

// The C++ side reads this output as words separated by blanks: a kind, then its fields, so the
// print formats and the reading loop must change together. Each name is hashed as its bytes, 0xff
// and its pad byte. Every step then hashes the previous state with that digest and swaps position
// i with one from i onwards: for 12 names, step 0 picks from 0 to 11 and step 11 can pick only
// itself.
constexpr const char* kPythonSipHash = R"PY(
import sys

M = (1 << 64) - 1
def rotl(x, b): return ((x << b) | (x >> (64 - b))) & M

def siphash(c, d, k0, k1, data):
    v0 = k0 ^ 0x736f6d6570736575; v1 = k1 ^ 0x646f72616e646f6d
    v2 = k0 ^ 0x6c7967656e657261; v3 = k1 ^ 0x7465646279746573
    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & M; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & M; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & M; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & M; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)
    tail = len(data) % 8
    blocks = [int.from_bytes(data[i:i + 8], 'little') for i in range(0, len(data) - tail, 8)]
    blocks.append(int.from_bytes(data[len(data) - tail:], 'little') | ((len(data) & 0xff) << 56))
    for m in blocks:
        v3 ^= m
        for _ in range(c): rnd()
        v0 ^= m
    v2 ^= 0xff
    for _ in range(d): rnd()
    return v0 ^ v1 ^ v2 ^ v3

key = bytes(range(16))
k0 = int.from_bytes(key[:8], 'little'); k1 = int.from_bytes(key[8:], 'little')
assert siphash(2, 4, k0, k1, b'') == 0x726fdb47dd0e0e31
assert siphash(2, 4, k0, k1, bytes(range(15))) == 0xa129ca6149be45e5

for n in range(0, 40):
    print('hash13', n, siphash(1, 3, 0, 0, bytes((7 * i + 3) & 0xff for i in range(n))))
    print('hash13key', n, siphash(1, 3, k0, k1, bytes(range(n))))

def shuffle(names, pads, seed):
    data = b''.join(n.encode() + b'\xff' + bytes([p]) for n, p in zip(names, pads))
    h = siphash(1, 3, 0, 0, data)
    items = list(names); state = seed
    for i in range(len(items)):
        state = siphash(1, 3, 0, 0, state.to_bytes(8, 'little') + h.to_bytes(8, 'little'))
        j = i + state % (len(items) - i)
        items[i], items[j] = items[j], items[i]
    return items

names = ['tests::n%02d' % i for i in range(12)]
for seed in (0, 1, 42, 2**64 - 1):
    for pads in ([0] * 12, [i % 2 for i in range(12)]):
        print('shuffle', seed, ''.join(map(str, pads)), ' '.join(shuffle(names, pads, seed)))
)PY";

// Returns what the script wrote, or an empty string when the pipe cannot be opened; the case count
// at the end of the test turns that into a failure.
std::string python_output() {
  const test_support::TempDir dir("siphash");
  // Standard error is merged in so that a Python traceback, for example from a failed assert,
  // reaches the reader of the output and is reported there. The quotes keep a path with spaces in
  // one piece.
  const std::string command =
      "python3 '" + dir.write("oracle.py", kPythonSipHash).string() + "' 2>&1";
  // Declared after dir and therefore destroyed before it: pclose has waited for python3 to end by
  // the time the directory object goes away.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) {
    return {};
  }
  std::string out;
  char buf[4096];
  // fread gives 0 at the end or on an error, which ends the loop. The buffer has no terminator, so
  // the count must go along to append.
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) {
    out.append(buf, n);
  }
  return out;
}

// Must produce the same bytes as the expressions in the script. With mul 7 and add 3 they begin 3,
// 10, 17; i = 36 gives 255, and i = 37 gives 262, which the mask wraps to 6.
std::vector<std::uint8_t> pattern(std::size_t n, int mul, int add) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < n; ++i) {
    bytes.push_back(static_cast<std::uint8_t>((static_cast<int>(i) * mul + add) & 0xff));
  }
  return bytes;
}

// The same twelve names as in the script, "tests::n00" to "tests::n11". The leading zero makes
// text order equal to number order, which the permutation test needs when it compares a sorted
// list with this one.
std::vector<std::string> kNames = [] {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("tests::n" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  }
  return names;
}();

// Gives each name its mark from the same position in pads, where '1' sets pad_name. The index is
// not checked, so pads needs at least twelve characters.
std::vector<CheckEntry> entries(const std::string& pads) {
  std::vector<CheckEntry> list;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    CheckEntry e;
    e.desc.name = kNames[i];
    e.desc.pad_name = pads[i] == '1';
    list.push_back(e);
  }
  return list;
}

TEST(SipHash, MatchesIndependentImplementation) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not available";
  }
  // The published SipHash-2-4 vectors for our own core first.
  const std::vector<std::uint8_t> key_bytes = pattern(16, 1, 0);
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  for (int i = 0; i < 8; ++i) {
    // Assembles the key words in little-endian order, as the script does: byte 1 lands in bits 8
    // to 15, so k0 becomes 0x0706050403020100 and k1 0x0f0e0d0c0b0a0908.
    k0 |= std::uint64_t{key_bytes[static_cast<std::size_t>(i)]} << (8 * i);
    k1 |= std::uint64_t{key_bytes[static_cast<std::size_t>(i + 8)]} << (8 * i);
  }
  EXPECT_EQ(siphash(2, 4, k0, k1, {}), 0x726fdb47dd0e0e31u);
  EXPECT_EQ(siphash(2, 4, k0, k1, pattern(15, 1, 0)), 0xa129ca6149be45e5u);

  std::istringstream lines(python_output());
  std::string kind;
  int checked = 0;
  // Only the kind is read here; each branch must consume the rest of its line, or the next round
  // would take a leftover field for a kind.
  while (lines >> kind) {
    if (kind == "hash13" || kind == "hash13key") {
      std::size_t n = 0;
      std::uint64_t want = 0;
      lines >> n >> want;
      // The two kinds differ in key and in data: the first uses siphash13 without a key argument,
      // which must equal a key of two zeros, the second the key built above.
      const std::uint64_t got =
          kind == "hash13" ? siphash13(pattern(n, 7, 3)) : siphash(1, 3, k0, k1, pattern(n, 1, 0));
      EXPECT_EQ(got, want) << kind << " length " << n;
    } else if (kind == "shuffle") {
      std::uint64_t seed = 0;
      std::string pads;
      lines >> seed >> pads;
      std::vector<std::string> want(kNames.size());
      for (std::string& name : want) {
        lines >> name;
      }
      std::vector<CheckEntry> list = entries(pads);
      shuffle_checks(list, seed);
      std::vector<std::string> got;
      for (const CheckEntry& e : list) {
        got.emplace_back(e.desc.name);
      }
      EXPECT_EQ(got, want) << "seed " << seed << " pads " << pads;
    } else {
      // The rest of the stream goes into the message, so a traceback from the script is shown in
      // full. FAIL also leaves the test, as nothing after an unknown word could be parsed.
      FAIL() << "unexpected oracle output: " << kind << lines.rdbuf();
    }
    ++checked;
  }
  // 40 lengths with two kinds make 80 hashes, and 4 seeds with two pad patterns make 8 shuffles.
  // Without this count, empty or cut-off output would pass, because the loop checks just what it
  // finds.
  EXPECT_EQ(checked, 80 + 8) << "the oracle did not print all its cases";
}

TEST(Shuffle, SameSeedSameOrderAndNamesDecide) {
  std::vector<CheckEntry> first = entries("000000000000");
  std::vector<CheckEntry> second = entries("000000000000");
  shuffle_checks(first, 7);
  shuffle_checks(second, 7);
  std::vector<std::string> a;
  std::vector<std::string> b;
  for (std::size_t i = 0; i < first.size(); ++i) {
    a.emplace_back(first[i].desc.name);
    b.emplace_back(second[i].desc.name);
  }
  EXPECT_EQ(a, b);
  // Sorting must bring back kNames exactly, so a lost or doubled entry shows up whatever order the
  // shuffle gave.
  std::vector<std::string> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, kNames) << "not a permutation";
  EXPECT_NE(a, kNames) << "seed 7 left twelve entries in place";
  // The padding marks are part of what is hashed.
  EXPECT_NE(names_digest(entries("000000000000")), names_digest(entries("100000000000")));
}

// A run shuffles pointers into the table; they must land where the entries
// themselves would, for every seed (the oracle above checks the entries).
TEST(Shuffle, PointersFollowTheEntriesOrder) {
  for (const char* marks : {"000000000000", "010010000001"}) {
    for (const std::uint64_t seed : {0ull, 7ull, 42ull, 0xFFFFFFFFFFFFFFFFull}) {
      SCOPED_TRACE(std::string(marks) + " seed " + std::to_string(seed));
      std::vector<CheckEntry> copied = entries(marks);
      // The pointers refer to this separate constant copy. Pointing into copied would not do,
      // because shuffling it moves entries between the addresses.
      const std::vector<CheckEntry> table = copied;
      std::vector<const CheckEntry*> pointed;
      for (const CheckEntry& entry : table) {
        pointed.push_back(&entry);
      }
      // Compared before the shuffles, while both lists are in the same order; the digest feeds
      // each shuffle step, so a difference here would change the order too.
      EXPECT_EQ(names_digest(pointed), names_digest(copied));
      shuffle_checks(copied, seed);
      shuffle_checks(pointed, seed);
      // Fatal on a mismatch, because the loop below indexes both lists by the size of one.
      ASSERT_EQ(pointed.size(), copied.size());
      for (std::size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(pointed[i]->desc.name, copied[i].desc.name) << "position " << i;
      }
    }
  }
}

}  // namespace
}  // namespace runner::engine
