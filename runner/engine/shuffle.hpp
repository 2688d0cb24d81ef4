// The reproducible shuffle of a run's check list: a permutation that depends
// only on the seed and on the names (with their padding marks) in list order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runner/check.hpp"

namespace runner::engine {

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds, keys
// k0 and k1, over `bytes`. The shuffle uses 1-3 with both keys zero.
[[nodiscard]] std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                                    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

// SipHash-1-3 (keys zero) over, for each entry in order: the name's bytes, the
// byte 0xFF (never part of UTF-8 text, so it ends the name unambiguously),
// then one byte for the padding mark (1 padded, 0 not).
[[nodiscard]] std::uint64_t names_digest(std::span<const CheckEntry> list);
[[nodiscard]] std::uint64_t names_digest(std::span<const CheckEntry* const> list);

// Fisher-Yates walk: state = seed; for each i, state = SipHash-1-3 of
// state and the names digest (8 bytes each, little-endian, state first),
// j = i + state % (n - i), swap entries i and j.
void shuffle_checks(std::vector<CheckEntry>& list, std::uint64_t seed);
void shuffle_checks(std::vector<const CheckEntry*>& list, std::uint64_t seed);

}  // namespace runner::engine
