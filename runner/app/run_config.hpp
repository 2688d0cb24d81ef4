// The one resolved configuration of a listing or a run: the parsed options
// and the world turned into values once, before anything is wired. Every
// variable the runner reads after parsing is read here, and only when the
// listing or run uses it, so a malformed value nobody reads stays harmless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "runner/app/harness_env.hpp"
#include "runner/app/tuning.hpp"
#include "runner/check.hpp"
#include "runner/engine/scheduler.hpp"
#include "runner/engine/thread_executor.hpp"
#include "runner/model/result.hpp"
#include "runner/model/selection_rules.hpp"
#include "runner/options/options.hpp"
#include "runner/report/sinks.hpp"
#include "runner/run_main.hpp"
#include "runner/term/terminfo.hpp"

namespace runner::app {

struct RunConfig {
  std::size_t threads = 1;  // N, fixed for the run
  HarnessEnv harness;       // the test runner's shard, report files and NO_COLOR
  SelectionRules selection;
  report::ConsoleConfig console;
  // For a console format that writes coloured words; none for the others.
  std::optional<term::TermEnv> terminal;
  engine::SchedulerSettings scheduler;
  engine::ThreadExecutorSettings executor;
  // Read now, reported in its place: after the log file and the selection,
  // as the run would have come to it.
  Result<std::optional<std::uint64_t>> seed = std::optional<std::uint64_t>{};
};

// In the order a run meets them: the thread count (a bad QUOR_TEST_THREADS
// is fatal), the test runner's variables (bad shard numbers are fatal), the
// console, the stack size and the executor's policy, the seed.
[[nodiscard]] Result<RunConfig> resolve_run_config(std::span<const CheckEntry> table,
                                                   const options::RunOptions& options,
                                                   const RunnerWorld& world,
                                                   const RunTuning& tuning = {});

struct ListConfig {
  std::optional<term::TermEnv> terminal;
  bool check_kinds = false;  // ORVEX_LIST_CHECK_KIND set: a json listing names kinds
};

// A listing never reads QUOR_TEST_THREADS nor the test runner's variables.
[[nodiscard]] ListConfig resolve_list_config(const options::RunOptions& options,
                                             const RunnerWorld& world);

}  // namespace runner::app
