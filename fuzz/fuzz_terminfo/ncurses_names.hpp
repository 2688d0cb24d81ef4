// ncurses' tables of standard capability names, so that term.h and its
// macros stay in one translation unit.
#pragma once

#include <string_view>
#include <vector>

namespace fuzz {

struct StandardNames {
  std::vector<std::string_view> booleans, numbers, strings;
};

// The names in the order a compiled entry stores the values.
const StandardNames& ncurses_standard_names();

}  // namespace fuzz
