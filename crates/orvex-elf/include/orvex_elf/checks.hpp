// The library's built-in checks, as a constant table sorted by name.
#pragma once

#include <span>

#include "runner/check.hpp"

namespace orvex_elf {

[[nodiscard]] std::span<const runner::CheckEntry> builtin_checks();

}  // namespace orvex_elf
