#include "runner/engine/shuffle.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

namespace runner::engine {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // Additions wrap at 64 bits. The statements build on each other's results, so their order is
  // part of the hash.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int r = 0; r < rounds; ++r) {
      round();
    }
    v0 ^= m;
  }
};

// Takes at most 8 bytes, and none gives 0. Bytes 0x01, 0x02 give 0x0201 whatever the host's byte
// order.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) {
    word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return word;
}

void store_le(std::uint64_t word, std::uint8_t* p) {
  for (std::size_t i = 0; i < 8; ++i) {
    p[i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    s.compress(load_le(bytes.data() + i, 8), c_rounds);
  }
  // The last word holds the 0 to 7 leftover bytes, with the length modulo 256 in its top byte. For
  // 20 bytes `whole` is 16, so 4 bytes remain and the top byte is 20.
  const std::uint64_t last = load_le(bytes.data() + whole, bytes.size() - whole) |
                             (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56);
  s.compress(last, c_rounds);
  s.v2 ^= 0xFF;
  for (int r = 0; r < d_rounds; ++r) {
    s.round();
  }
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
  return siphash(1, 3, 0, 0, bytes);
}

namespace {

const CheckDesc& desc_of(const CheckEntry& entry) {
  return entry.desc;
}
const CheckDesc& desc_of(const CheckEntry* entry) {
  return entry->desc;
}

template <class List>
std::uint64_t digest_of(const List& list) {
  std::vector<std::uint8_t> bytes;
  for (const auto& entry : list) {
    const std::string_view name = desc_of(entry).name;
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0xFF);
    bytes.push_back(desc_of(entry).pad_name ? 1 : 0);
  }
  return siphash13(bytes);
}

template <class List>
void shuffle_list(List& list, std::uint64_t seed) {
  // Taken once, before the first swap, since the digest depends on the list's order.
  const std::uint64_t h = digest_of(list);
  std::uint64_t state = seed;
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 16> words{};
    store_le(state, words.data());
    store_le(h, words.data() + 8);
    state = siphash13(words);
    // `n - i` is at least 1, so the remainder is defined and j stays inside the list. With n = 5
    // and i = 3, j is 3 or 4; places before i are settled.
    const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
    std::swap(list[i], list[j]);
  }
}

}  // namespace

std::uint64_t names_digest(std::span<const CheckEntry> list) {
  return digest_of(list);
}

std::uint64_t names_digest(std::span<const CheckEntry* const> list) {
  return digest_of(list);
}

void shuffle_checks(std::vector<CheckEntry>& list, std::uint64_t seed) {
  shuffle_list(list, seed);
}

void shuffle_checks(std::vector<const CheckEntry*>& list, std::uint64_t seed) {
  shuffle_list(list, seed);
}

}  // namespace runner::engine
