// The help text, built from the option table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace runner::options {

// Column where every option description starts, and the widest row.
inline constexpr std::size_t kDescriptionColumn = 24;
inline constexpr std::size_t kDescriptionWidth = 54;

// `text` trimmed, split at line feeds (a carriage return before one is
// dropped), each line's words placed greedily into rows of at most
// kDescriptionWidth bytes (a longer word stands alone), blank lines dropped;
// rows joined by a line feed and kDescriptionColumn spaces.
[[nodiscard]] std::string reflow_description(std::string_view text);

// The whole help text for a program started as `program`, ending in a line
// feed.
[[nodiscard]] std::string help_text(std::string_view program);

}  // namespace runner::options
