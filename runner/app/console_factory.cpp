/*
 * Picks the console's form: a terminal that is given and found by the lookup hands its
 * capabilities to ConsoleOut; otherwise ConsoleOut gets the output alone.
 */
#include "runner/app/console_factory.hpp"

#include <utility>

namespace runner::app {

std::unique_ptr<report::ConsoleOut> make_console(Output& out,
                                                 const std::optional<term::TermEnv>& terminal) {
  if (terminal) {
    if (std::optional<term::TerminalCaps> caps = term::lookup_terminal(*terminal)) {
      return std::make_unique<report::ConsoleOut>(out, std::move(*caps));
    }
  }
  return std::make_unique<report::ConsoleOut>(out);
}

}  // namespace runner::app
