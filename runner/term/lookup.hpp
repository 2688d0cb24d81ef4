// The steps of the terminal lookup, for tests: where the entry of a
// terminal is searched and how its file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/term/terminfo.hpp"

namespace runner::term {

// Entries larger than this are refused; real ones are a few KiB.
inline constexpr std::size_t kMaxEntryFileSize = std::size_t{1} << 20;

// The directories searched, in order: TERMINFO, then the entries of
// TERMINFO_DIRS (an empty one meaning /usr/share/terminfo), or else
// ~/.terminfo and the system directories.
[[nodiscard]] std::vector<std::string> terminfo_directories(const TermEnv& env);

// The first candidate file {dir}/{c}/{TERM} or {dir}/{hex of c}/{TERM} that
// exists in an existing directory; nullopt when TERM is unset, not valid
// UTF-8, empty, names no file (it holds "/" or NUL, or is "." or ".."), or
// no candidate exists.
[[nodiscard]] std::optional<std::string> find_terminfo_file(const TermEnv& env);

// The bytes of a regular file of at most kMaxEntryFileSize bytes; nullopt
// when it cannot be opened or read, is not a regular file, or is larger.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_terminfo_file(const std::string& path);

}  // namespace runner::term
