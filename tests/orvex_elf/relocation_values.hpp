// Values each relocation type can represent, drawn from a random number, for
// the random batches of the tests and the streams of the benchmarks.
#pragma once

#include <cstdint>

namespace orvex_elf_test {

inline constexpr std::uint32_t kKnownTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17};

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
