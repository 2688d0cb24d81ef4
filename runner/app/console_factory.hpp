// The console reports' destination: the terminal form when the terminfo
// lookup finds an entry for the resolved terminal, else the plain form.
#pragma once

#include <memory>
#include <optional>

#include "runner/output.hpp"
#include "runner/report/console_out.hpp"
#include "runner/term/terminfo.hpp"

namespace runner::app {

// The plain form when `terminal` is none (the format writes no coloured
// words) or names no entry. `out` must outlive the result.
[[nodiscard]] std::unique_ptr<report::ConsoleOut> make_console(
    Output& out, const std::optional<term::TermEnv>& terminal);

}  // namespace runner::app
