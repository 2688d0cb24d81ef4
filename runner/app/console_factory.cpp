/*
 * Chooses between the terminal and the plain console for a report. The environment is reduced to
 * the few values the terminfo lookup needs, and the lookup's result decides the form. A format
 * that doesn't want the terminal skips both steps.
 */
#include "runner/app/console_factory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace runner {
namespace {

// The directory is copied because getpwuid returns storage that a later call may overwrite.
std::optional<std::string> password_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(entry->pw_dir);
}

}  // namespace

term::TermEnv terminal_env(const Env& env) {
  term::TermEnv term_env;
  term_env.term = env.get("TERM");
  term_env.terminfo = env.get("TERMINFO");
  term_env.terminfo_dirs = env.get("TERMINFO_DIRS");
  term_env.home = env.get("HOME");
  // Only an unset HOME falls back to the password entry; one set to an empty string is kept as it
  // is.
  if (!term_env.home) {
    term_env.home = password_home();
  }
  term_env.msyscon = env.get("MSYSCON");
  return term_env;
}

std::unique_ptr<ConsoleOut> make_console_out(Output& out, const Env& env) {
  std::optional<term::TerminalCaps> caps = term::lookup_terminal(terminal_env(env));
  if (caps) {
    return std::make_unique<ConsoleOut>(out, std::move(*caps));
  }
  return std::make_unique<ConsoleOut>(out);
}

std::unique_ptr<ConsoleOut> make_console_for(ReportFormat format, SinkMode mode, Output& out,
                                             const Env& env) {
  return wants_terminal(format, mode) ? make_console_out(out, env)
                                      : std::make_unique<ConsoleOut>(out);
}

}  // namespace runner
