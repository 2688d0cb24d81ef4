// Names of the standard capabilities in the order a compiled entry stores
// them: the i-th boolean, number or string of an entry is named by the
// i-th element of the matching array.
#pragma once

#include <array>
#include <string_view>

namespace runner::term {

extern const std::array<std::string_view, 44> kBooleanNames;
extern const std::array<std::string_view, 39> kNumberNames;
extern const std::array<std::string_view, 414> kStringNames;

}  // namespace runner::term
