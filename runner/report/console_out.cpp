// Plain and terminal forms of the console destination; colour sequences are
// expanded from the terminal's entry each time they are needed.
#include "runner/report/console_out.hpp"

#include <array>
#include <span>
#include <string>
#include <utility>

namespace runner::report {
namespace {

std::error_code expansion_failed() {
  return std::make_error_code(std::errc::invalid_argument);
}

}  // namespace

ConsoleOut::ConsoleOut(Output& out) : out_(out) {}

// caps_ is declared before colour_count_, so it is filled first and the count is read from the
// member, not from the parameter that has just been moved from. Swapping the two fields would
// dereference an optional that is not built yet.
ConsoleOut::ConsoleOut(Output& out, term::TerminalCaps caps)
    : out_(out), caps_(std::move(caps)), colour_count_(term::colour_count(*caps_)) {}

std::error_code ConsoleOut::write(std::string_view bytes) {
  return out_.write(bytes);
}

std::error_code ConsoleOut::flush() {
  return out_.flush();
}

std::error_code ConsoleOut::write_plain(std::string_view text) {
  if (auto ec = out_.write(text)) {
    return ec;
  }
  return out_.flush();
}

std::error_code ConsoleOut::write_plain_pieces(std::span<const std::string_view> pieces) {
  if (auto ec = out_.write_pieces(pieces)) {
    return ec;
  }
  return out_.flush();
}

std::error_code ConsoleOut::set_foreground(Colour colour) {
  // The plain form holds no entry and stops here. Indices start at 0, so an entry with 2 colours
  // allows index 1 (kColourFailed) and drops index 2 (kColourOk); the word then appears uncoloured
  // and no error is raised.
  if (!caps_ || colour >= colour_count_) {
    return {};
  }
  // A colour count above 0 means the entry has "setaf".
  const auto setaf = caps_->strings.find("setaf");
  if (setaf == caps_->strings.end()) {
    return {};
  }
  const std::array<term::Param, 1> params{static_cast<std::int32_t>(colour)};
  const std::optional<std::string> sequence = term::expand(setaf->second, params);
  if (!sequence) {
    return expansion_failed();
  }
  return out_.write(*sequence);
}

std::error_code ConsoleOut::reset() {
  if (!caps_) {
    return {};
  }
  for (const std::string_view name : {"sgr0", "sgr", "op"}) {
    const auto found = caps_->strings.find(name);
    if (found == caps_->strings.end()) {
      continue;
    }
    const std::optional<std::string> sequence =
        term::expand(found->second, std::span<const term::Param>{});
    // The first name present decides: when it does not expand, that is the error returned, and the
    // later names are not tried.
    if (!sequence) {
      return expansion_failed();
    }
    return out_.write(*sequence);
  }
  return {};
}

std::error_code ConsoleOut::write_coloured(std::string_view word, Colour colour) {
  if (auto ec = set_foreground(colour)) {
    return ec;
  }
  if (auto ec = out_.write(word)) {
    return ec;
  }
  // The reset comes before the flush, so the one flush covers it as well as the word.
  if (auto ec = reset()) {
    return ec;
  }
  return out_.flush();
}

}  // namespace runner::report
