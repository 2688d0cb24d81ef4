#include "runner/app/console_factory.hpp"

#include <utility>

namespace runner {

std::unique_ptr<ConsoleOut> make_console(Output& out,
                                         const std::optional<term::TermEnv>& terminal) {
  if (terminal) {
    if (std::optional<term::TerminalCaps> caps = term::lookup_terminal(*terminal)) {
      return std::make_unique<ConsoleOut>(out, std::move(*caps));
    }
  }
  return std::make_unique<ConsoleOut>(out);
}

}  // namespace runner
