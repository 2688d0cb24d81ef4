#include "runner/run_main.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "runner/app/exits.hpp"
#include "runner/app/fd_output.hpp"
#include "runner/app/listing.hpp"
#include "runner/app/run_mode.hpp"
#include "runner/app/table_check.hpp"
#include "runner/app/tuning.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/process_hooks.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/model/utf8.hpp"
#include "runner/options/options.hpp"
#include "runner/options/processors.hpp"

namespace runner::app {
namespace {

// The main thread's deepest use of its stack before and around the checks
// (measured at about 8 KiB on x86-64, with lazy binding) sits below the
// environment and a random gap of up to 8 KiB at the stack's top.
inline constexpr rlim_t kMinMainStack = 32 * 1024;

// A stack limit too small for that, as the fatal error to end with.
std::optional<FatalError> main_stack_too_small() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= kMinMainStack) {
    return std::nullopt;
  }
  return FatalError("the stack limit (ulimit -s) is " + std::to_string(limit.rlim_cur / 1024) +
                    " KiB, below the " + std::to_string(kMinMainStack / 1024) +
                    " KiB the runner needs on the main thread");
}

// Everything after the arguments are known to be UTF-8: help, a usage error
// (the one end written here), or a listing or a run.
RunEnd run_parsed(std::span<const CheckEntry> table, std::string_view program,
                  const options::ParseOutcome& parsed, const RunnerWorld& world,
                  const RunTuning& tuning) {
  if (const auto* help = std::get_if<options::HelpRequested>(&parsed)) {
    std::error_code ec = world.out.write(help->text);
    if (!ec) {
      ec = world.out.flush();
    }
    if (ec) {
      return OutputFailure{ec};
    }
    return Ending::Completed;
  }
  if (const auto* fatal = std::get_if<FatalError>(&parsed)) {
    return *fatal;
  }
  const options::RunOptions& options = std::get<options::RunOptions>(parsed);
  if (options.log_path) {
    // No line feed: the next text on standard error continues this line.
    write_to_stderr(world.err, options::logfile_warning());
  }
  return options.list ? list_checks(table, options, world)
                      : run_checks(table, options, world, tuning, program);
}

}  // namespace

int run_main_tuned(std::span<const CheckEntry> table, std::span<const std::string> args,
                   const RunnerWorld& world, const RunTuning& tuning) {
  engine::set_thread_display_name("main");
  // Read once, before any check starts: a check's setenv() must neither race
  // a notice's lookup nor switch backtraces on for the checks after it.
  engine::set_backtrace_setting(world.env.get("QUOR_BACKTRACE"));
  // A wrong table would list or run the wrong checks and still report success.
  if (std::optional<FatalError> invalid = check_table(table)) {
    return conclude(*invalid, world.err);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      return conclude(FatalError("argument " + std::to_string(i) + " is not valid UTF-8 text"),
                      world.err);
    }
  }

  const options::ParseOutcome parsed = options::parse_run_options(args, world.env);
  if (const auto* usage = std::get_if<options::UsageError>(&parsed)) {
    write_to_stderr(world.err, "error: " + usage->message + "\n");
    return kFailureStatus;
  }
  const std::string_view program = args.empty() ? std::string_view{} : args[0];
  return conclude(run_parsed(table, program, parsed, world, tuning), world.err);
}

}  // namespace runner::app

// The public entry (runner/run_main.hpp).
namespace runner {

int run_main(std::span<const CheckEntry> table, std::span<const std::string> args,
             const RunnerWorld& world) {
  return app::run_main_tuned(table, args, world, app::RunTuning{});
}

int run_main(std::span<const CheckEntry> table, int argc, char** argv) {
  if (std::optional<FatalError> small = app::main_stack_too_small()) {
    engine::set_thread_display_name("main");
    app::FdOutput err(STDERR_FILENO);
    return app::conclude(*small, err);
  }
  // Checks that print with capture off reach the terminal or pipe line by
  // line, as the reports do, instead of sitting in a full buffer.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  const ProcessEnv env;
  app::FdOutput out(STDOUT_FILENO);
  app::FdOutput err(STDERR_FILENO);
  const RunnerWorld world{env,
                          out,
                          err,
                          ::isatty(STDOUT_FILENO) == 1,
                          steady_monotonic_clock(),
                          engine::system_thread_factory(),
                          system_wall_clock(),
                          [] { return options::available_processors(); },
                          [](bool capture) { engine::install_process_hooks(capture); }};
  return run_main(table, args, world);
}

}  // namespace runner
