#include "runner/app/run_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "runner/report/factory.hpp"

namespace runner::app {
namespace {

std::optional<std::string> password_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(entry->pw_dir);
}

// TERM, TERMINFO, TERMINFO_DIRS and MSYSCON; the home directory from HOME,
// else the password database's entry for the real user id. Only for a
// format that looks the terminal up.
std::optional<term::TermEnv> terminal_for(ReportFormat format, report::SinkMode mode,
                                          const Env& env) {
  if (!report::wants_terminal(format, mode)) {
    return std::nullopt;
  }
  term::TermEnv terminal;
  terminal.term = env.get("TERM");
  terminal.terminfo = env.get("TERMINFO");
  terminal.terminfo_dirs = env.get("TERMINFO_DIRS");
  terminal.home = env.get("HOME");
  if (!terminal.home) {
    terminal.home = password_home();
  }
  terminal.msyscon = env.get("MSYSCON");
  return terminal;
}

std::size_t benchmark_name_width(std::span<const CheckEntry> table) {
  std::size_t width = 0;
  for (const CheckEntry& entry : table) {
    if (entry.kind == BodyKind::Benchmark) {
      width = std::max(width, entry.desc.name.size());
    }
  }
  return width;
}

// The world's processors, asked at most once however many settings use them
// (the thread count and the creators): the answer reads the affinity mask and
// the control group's quota files.
class ProcessorsOnce {
 public:
  explicit ProcessorsOnce(const RunnerWorld& world) : world_(world) {}
  std::optional<std::size_t> operator()() {
    if (!asked_) {
      asked_ = true;
      answer_ = world_.processors ? world_.processors() : std::nullopt;
    }
    return answer_;
  }

 private:
  const RunnerWorld& world_;
  bool asked_ = false;
  std::optional<std::size_t> answer_;
};

std::size_t creators_for(std::size_t threads, ProcessorsOnce& processors, const RunTuning& tuning) {
  if (tuning.creators) {
    return *tuning.creators;
  }
  return engine::creator_count(threads, processors().value_or(std::thread::hardware_concurrency()));
}

}  // namespace

Result<RunConfig> resolve_run_config(std::span<const CheckEntry> table,
                                     const options::RunOptions& options, const RunnerWorld& world,
                                     const RunTuning& tuning) {
  ProcessorsOnce processors(world);
  Result<std::size_t> threads = options::effective_thread_count(
      options, world.env,
      world.processors ? std::function<std::optional<std::size_t>()>(std::ref(processors))
                       : std::function<std::optional<std::size_t>()>());
  if (!threads) {
    return std::move(threads).stop();
  }
  Result<HarnessEnv> harness = read_harness_env(world.env);
  if (!harness) {
    return std::move(harness).stop();
  }
  RunConfig config;
  config.threads = std::max<std::size_t>(1, *threads);
  config.harness = std::move(*harness);
  config.selection = options::selection_rules(options);
  // Filters on the command line win over the test runner's.
  if (config.selection.filters.empty()) {
    config.selection.filters = config.harness.test_only;
  }
  config.console = {
      .colour = options::color_enabled(options, world.stdout_is_terminal, config.harness.no_color),
      .name_width = benchmark_name_width(table),
      .multithreaded = config.threads > 1,
      .thresholds = options.time};
  config.terminal = terminal_for(options.format, report::SinkMode::Run, world.env);

  config.scheduler.threads = config.threads;
  config.scheduler.fail_fast = options.fail_fast || config.harness.fail_fast;
  config.scheduler.run_checks = options.run_checks;
  config.executor.threads = config.threads;
  config.executor.run_checks = options.run_checks;
  config.executor.exec = engine::ExecSettings{!options.no_capture, options.time};
  config.executor.stack_size = engine::stack_size_setting(world.env.get("QUOR_MIN_STACK"));
  config.executor.creators = creators_for(config.threads, processors, tuning);

  config.seed = options::effective_shuffle_seed(options, world.wall_clock.now());
  return config;
}

ListConfig resolve_list_config(const options::RunOptions& options, const RunnerWorld& world) {
  ListConfig config;
  config.terminal = terminal_for(options.format, report::SinkMode::Listing, world.env);
  // Set by tools that label checks by kind (orvex_discover_checks); the
  // listing is otherwise the same.
  config.check_kinds = world.env.get("ORVEX_LIST_CHECK_KIND").has_value();
  return config;
}

}  // namespace runner::app
