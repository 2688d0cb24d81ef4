// The system's terminal library as a test oracle. Its headers define
// hundreds of macros with common names, so only tinfo_oracle.cpp sees them.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "runner/term/terminfo.hpp"

namespace term_test {

// The library's standard capability names, in storage order.
std::vector<std::string> oracle_boolean_names();
std::vector<std::string> oracle_number_names();
std::vector<std::string> oracle_string_names();

// The library's expansion of `capability`; parameters past `params` are 0.
// String parameters go by address, as the library's interface takes them.
// Static variables are cleared first, since the library keeps them from
// one call to the next. nullopt when the library returns no string.
std::optional<std::string> oracle_expand(const std::string& capability,
                                         std::span<const runner::term::Param> params);

// What the library's loader made of an entry. Besides entries it cannot find
// or read, it refuses two kinds of well-formed entry as unfit for a screen,
// by a flag they carry: a hard-copy terminal ("hc") is loaded all the same
// but reported as an error; a generic one ("gn") is not loaded at all.
enum class Loaded { Yes, Hardcopy, No };
inline void PrintTo(Loaded loaded, std::ostream* os) {
  *os << (loaded == Loaded::Yes ? "Yes" : loaded == Loaded::Hardcopy ? "Hardcopy" : "No");
}

// Loads the entry `name` of the database in directory `dir` as the current
// terminal.
Loaded oracle_load(const std::string& dir, const std::string& name);
// Capabilities of the loaded entry; nullopt when absent or cancelled.
std::optional<bool> oracle_flag(const std::string& cap);
std::optional<int> oracle_number(const std::string& cap);
std::optional<std::string> oracle_string(const std::string& cap);

}  // namespace term_test
