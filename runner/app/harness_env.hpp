// The variables a test runner sets for each process it starts (read by
// run_config with the rest of the configuration): the shard to run, the file
// that says sharding is honoured, the report file, the marker of a premature
// exit, the test filter, fail-fast and NO_COLOR; and the two that spread one
// table over several targets and balance shards by measured times. With none
// of them set a run is as it always was.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/check.hpp"
#include "runner/env.hpp"
#include "runner/model/fatal_error.hpp"
#include "runner/model/report_sink.hpp"
#include "runner/model/result.hpp"
#include "runner/report/junit_cases.hpp"

namespace runner::app {

inline constexpr std::string_view kTotalShardsVar = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view kShardIndexVar = "TEST_SHARD_INDEX";
inline constexpr std::string_view kShardStatusFileVar = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view kXmlOutputFileVar = "XML_OUTPUT_FILE";
inline constexpr std::string_view kPrematureExitFileVar = "TEST_PREMATURE_EXIT_FILE";
inline constexpr std::string_view kNoColorVar = "NO_COLOR";
inline constexpr std::string_view kTestOnlyVar = "TESTBRIDGE_TEST_ONLY";
inline constexpr std::string_view kFailFastVar = "TESTBRIDGE_TEST_RUNNER_FAIL_FAST";
inline constexpr std::string_view kShardGroupVar = "ORVEX_SHARD_GROUP";
inline constexpr std::string_view kShardTimesVar = "ORVEX_SHARD_TIMES";

// The shard this process runs among all shards of the table: with
// ORVEX_SHARD_GROUP=i/n, total is n times TEST_TOTAL_SHARDS and index
// i times TEST_TOTAL_SHARDS plus TEST_SHARD_INDEX.
struct ShardPlan {
  std::size_t total = 1;  // at least 1
  std::size_t index = 0;  // below total
  // The cases of ORVEX_SHARD_TIMES's report: shards balanced by their times.
  std::optional<std::vector<report::JunitCaseTime>> times;
};

struct HarnessEnv {
  std::optional<ShardPlan> shard;
  // File paths; an empty value names no file and counts as unset.
  std::optional<std::string> shard_status_file;
  std::optional<std::string> xml_output_file;
  std::optional<std::string> premature_exit_file;
  bool no_color = false;  // NO_COLOR set and not empty
  // TESTBRIDGE_TEST_ONLY's comma-separated filters, empty items dropped.
  std::vector<std::string> test_only;
  bool fail_fast = false;  // TESTBRIDGE_TEST_RUNNER_FAIL_FAST set, not empty and not "0"
};

// Reads each variable once. Fatal errors, naming the variable:
//   "TEST_TOTAL_SHARDS is `{value}`, should be a positive integer."
//   "TEST_SHARD_INDEX is `{value}`, should be a non-negative integer."
//   "TEST_SHARD_INDEX is `{index}`, should be less than TEST_TOTAL_SHARDS (`{total}`)."
//   "TEST_SHARD_INDEX is `{value}`, but TEST_TOTAL_SHARDS is not set." (and the reverse)
//   "ORVEX_SHARD_GROUP is `{value}`, should be `i/n` with i less than n."
//   "ORVEX_SHARD_GROUP is `{value}`: {n} groups of {total} shards are too many."
//   "ORVEX_SHARD_TIMES names `{path}`, which cannot be read: {reason}."
//   "ORVEX_SHARD_TIMES names `{path}`, which is not a JUnit report: {reason} at byte {n}."
// ORVEX_SHARD_GROUP alone counts as one shard per group; the times file is
// read only when there is a shard plan.
[[nodiscard]] Result<HarnessEnv> read_harness_env(const Env& env);

// The entries whose position in `selected` modulo plan.total is plan.index,
// in their order.
template <class Entry>
[[nodiscard]] std::vector<Entry> keep_shard(std::vector<Entry> selected, const ShardPlan& plan) {
  std::vector<Entry> kept;
  kept.reserve(selected.size() / plan.total + 1);
  for (std::size_t i = plan.index; i < selected.size(); i += plan.total) {
    kept.push_back(std::move(selected[i]));
  }
  return kept;
}

// The entries of `selected` (in name order) that plan.index runs when the
// plan's times balance the shards (balanced_shards over the times the report
// gives each entry's case, the median for one it lacks; a case reported more
// than once counts with its longest time), in their order.
[[nodiscard]] std::vector<const CheckEntry*> keep_balanced_shard(
    std::vector<const CheckEntry*> selected, const ShardPlan& plan);

// Creates `path` when it is missing and sets its modification time to now
// (mode 0666 before the umask); links are followed, and a file that is not a
// regular one (a device, a FIFO) is left as it is. The OS error (a
// directory: EISDIR).
[[nodiscard]] std::error_code touch_file(const std::string& path);

// A listener that removes the premature-exit marker when the run finishes;
// a process that ends inside a check leaves it behind. Creates the marker
// now (an output error when it cannot), its place fixed (links followed, the
// folder held), so a check that changes directory does not move it. A path
// naming a device or a FIFO is the fatal error "TEST_PREMATURE_EXIT_FILE is
// `{path}`, should name a regular file or none.".
[[nodiscard]] Result<std::unique_ptr<ReportSink>> start_premature_exit_marker(
    const std::string& path);

}  // namespace runner::app
