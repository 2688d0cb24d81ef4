// Values each relocation type can represent, drawn from a random number, for
// the random batches of the tests and the streams of the benchmarks.
#pragma once

#include <cstdint>

#include "orvex_elf/encoder.hpp"

namespace orvex_elf_test {

// The library's own list, so that a new type reaches the draws by itself.
inline constexpr const auto& kKnownTypes = orvex_elf::detail::kKnownTypes;

// A value of `type` taken from `random`'s bits, over the type's whole range
// (any value for types without a test).
constexpr std::uint64_t representable(std::uint32_t type, std::uint32_t image_base,
                                      std::uint64_t random) {
  switch (type) {
  case 1:
    return random & 0xFF;
  case 2:
    return random & 0xFFFF;
  case 3:
    return random & 0xFFFFF;
  case 4:
    return random & 0xFFFFFFFF;
  case 6:
  case 9:
    return image_base + 4 * (random & 0xFFFF);
  case 7:
    return 4 * (random & 0x3FFFF);
  case 8:
    return 4 * (random & 0x7FFFF);
  case 14:
  case 15:
  case 16:
    return (random & 0xFFFF) << (type - 11);
  case 17:
    return random & 0x1FFFFF;
  default:
    return random;
  }
}

}  // namespace orvex_elf_test
