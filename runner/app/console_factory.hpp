// The console reports' destination, built from the environment: the
// terminal form when the terminfo lookup finds an entry, else the plain form.
#pragma once

#include <memory>

#include "runner/env.hpp"
#include "runner/report/console_out.hpp"
#include "runner/report/factory.hpp"
#include "runner/report/output.hpp"
#include "runner/term/terminfo.hpp"

namespace runner {

// TERM, TERMINFO, TERMINFO_DIRS and MSYSCON from `env`; the home directory
// from HOME, else the password database's entry for the real user id.
[[nodiscard]] term::TermEnv terminal_env(const Env& env);

// `out` must outlive the result.
[[nodiscard]] std::unique_ptr<ConsoleOut> make_console_out(Output& out, const Env& env);

// The console the sink for `format` in `mode` writes through: built from the
// environment when the factory says the format wants the terminal, else the
// plain form. `out` must outlive the result.
[[nodiscard]] std::unique_ptr<ConsoleOut> make_console_for(ReportFormat format, SinkMode mode,
                                                           Output& out, const Env& env);

}  // namespace runner
