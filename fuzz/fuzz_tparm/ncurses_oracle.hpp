// ncurses' tiparm behind a narrow interface, so that term.h and its macros
// stay in one translation unit.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "runner/term/terminfo.hpp"

namespace fuzz {

// Expands `capability` with ncurses' tiparm and all nine parameters, each
// passed with the type (long or char*) ncurses reads for it. nullopt when
// tiparm returns a null pointer.
std::optional<std::string> ncurses_expand(const std::string& capability,
                                          const std::array<runner::term::Param, 9>& params);

}  // namespace fuzz
