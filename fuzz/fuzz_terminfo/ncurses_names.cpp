/*
 * Collects ncurses' three capability-name arrays into vectors on the first call, keeping index
 * order, and hands every caller that same object.
 */
#include "fuzz/fuzz_terminfo/ncurses_names.hpp"

#include <term.h>

namespace fuzz {

const StandardNames& ncurses_standard_names() {
  static const StandardNames names = [] {
    StandardNames n;
    for (int i = 0; i < BOOLCOUNT; ++i) {
      // Each view points at ncurses' own static text, so no characters are copied.
      n.booleans.emplace_back(boolnames[i]);
    }
    for (int i = 0; i < NUMCOUNT; ++i) {
      n.numbers.emplace_back(numnames[i]);
    }
    for (int i = 0; i < STRCOUNT; ++i) {
      n.strings.emplace_back(strnames[i]);
    }
    return n;
  }();
  return names;
}

}  // namespace fuzz
