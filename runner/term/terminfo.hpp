// Terminal capabilities from the compiled terminfo database, and the
// parameterized-string language that expands them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace runner::term {

// One terminal's capability entry.
struct TerminalCaps {
  std::vector<std::string> names;
  std::map<std::string, bool, std::less<>> booleans;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;
};

// The environment the lookup reads; absent members count as unset.
struct TermEnv {
  std::optional<std::string> term;           // TERM
  std::optional<std::string> terminfo;       // TERMINFO
  std::optional<std::string> terminfo_dirs;  // TERMINFO_DIRS
  std::optional<std::string> home;           // the user's home directory, when known
  std::optional<std::string> msyscon;        // MSYSCON
};

// Parses a compiled entry (legacy or extended-number format). Any malformed
// input gives nullopt; never reads out of bounds.
[[nodiscard]] std::optional<TerminalCaps> parse_terminfo(std::span<const std::uint8_t> bytes);

// Finds and reads the entry of the terminal TERM names, or the built-in
// mintty entry; nullopt means plain output.
[[nodiscard]] std::optional<TerminalCaps> lookup_terminal(const TermEnv& env);

// "colors" when both "setaf" and "setab" exist, else 0.
[[nodiscard]] std::uint32_t colour_count(const TerminalCaps& caps);

using Param = std::variant<std::int32_t, std::string>;

// Expands a parameterized string with up to nine parameters; nullopt when
// the string is malformed for these parameters.
[[nodiscard]] std::optional<std::string> expand(std::string_view capability,
                                                std::span<const Param> params);

}  // namespace runner::term
