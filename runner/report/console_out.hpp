// The destination of the console reports: an Output, optionally paired with
// a terminal's capability entry, which alone makes coloured words possible.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "runner/output.hpp"
#include "runner/term/terminfo.hpp"

namespace runner::report {

// Terminal colour indices, named by what they mark.
using Colour = std::uint32_t;
inline constexpr Colour kColourFailed = 1;   // red: failures, exec times at or above critical
inline constexpr Colour kColourOk = 2;       // green: passes
inline constexpr Colour kColourIgnored = 3;  // yellow: ignored checks, exec times at or above warn
inline constexpr Colour kColourBench = 6;    // cyan: measured benchmarks

class ConsoleOut {
 public:
  // Plain form: colour requests write the words plain.
  explicit ConsoleOut(Output& out);
  // Terminal form: colours come from `caps` ("setaf" below its colour count,
  // the reset from the first of "sgr0", "sgr", "op").
  ConsoleOut(Output& out, term::TerminalCaps caps);

  // Writes bytes without flushing; the Output's error, if any.
  [[nodiscard]] std::error_code write(std::string_view bytes);
  [[nodiscard]] std::error_code flush();
  // Writes `text`, then flushes.
  [[nodiscard]] std::error_code write_plain(std::string_view text);
  // The pieces as one text (see Output::write_pieces), then flushes.
  [[nodiscard]] std::error_code write_plain_pieces(std::span<const std::string_view> pieces);

  // Terminal form: the expanded "setaf" for `colour` when it is below the
  // colour count, else nothing. Plain form: nothing. A capability that does
  // not expand gives std::errc::invalid_argument and writes nothing.
  [[nodiscard]] std::error_code set_foreground(Colour colour);
  // Terminal form: the first of "sgr0", "sgr", "op" the entry has, expanded
  // without parameters; nothing when it has none. Plain form: nothing.
  // Expansion failure gives std::errc::invalid_argument.
  [[nodiscard]] std::error_code reset();

  // Terminal form: set_foreground, the word, reset, flush; the reset is
  // written even when no colour sequence was. Plain form: the word, flush.
  // Stops at the first error.
  [[nodiscard]] std::error_code write_coloured(std::string_view word, Colour colour);

  // write_coloured when the sink's colour is on, else write_plain.
  [[nodiscard]] std::error_code write_word(std::string_view word, Colour colour, bool colour_on) {
    return colour_on ? write_coloured(word, colour) : write_plain(word);
  }

 private:
  Output& out_;
  std::optional<term::TerminalCaps> caps_;
  std::uint32_t colour_count_ = 0;
};

}  // namespace runner::report
