/*
 * Turns environment variables into a HarnessEnv and carries out the parts that concern shards and
 * marker files. read_harness_env settles the shard first, widens it by the group, then attaches
 * recorded times, and the first bad value ends the reading with an error. keep_balanced_shard
 * later needs a plan that has those times. The premature-exit file is created before the run and
 * unlinked by a sink when the run finishes, so one left behind shows that the run never got that
 * far.
 */
#include "runner/app/harness_env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "runner/engine/balance.hpp"
#include "runner/model/file_place.hpp"
#include "runner/model/number.hpp"

namespace runner::app {
namespace {

std::string str(std::string_view text) {
  return std::string(text);
}

// A variable set to the empty string counts as unset here, so no caller tries to open an empty
// path.
std::optional<std::string> file_var(const Env& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::size_t> number(const std::string& text) {
  return decimal_value(text, std::numeric_limits<std::size_t>::max());
}

// The two variables must be set together or not at all; neither set gives an empty optional, which
// is not an error. The total is checked before a missing index is reported, so a bad total is
// named first.
Result<std::optional<ShardPlan>> read_shard(const Env& env) {
  const std::optional<std::string> total_text = env.get(kTotalShardsVar);
  const std::optional<std::string> index_text = env.get(kShardIndexVar);
  if (!total_text && !index_text) {
    return std::optional<ShardPlan>{};
  }
  if (!total_text) {
    return FatalError(str(kShardIndexVar) + " is `" + *index_text + "`, but " +
                      str(kTotalShardsVar) + " is not set.");
  }
  const std::optional<std::size_t> total = number(*total_text);
  if (!total || *total == 0) {
    return FatalError(str(kTotalShardsVar) + " is `" + *total_text +
                      "`, should be a positive integer.");
  }
  if (!index_text) {
    return FatalError(str(kTotalShardsVar) + " is `" + *total_text + "`, but " +
                      str(kShardIndexVar) + " is not set.");
  }
  const std::optional<std::size_t> index = number(*index_text);
  if (!index) {
    return FatalError(str(kShardIndexVar) + " is `" + *index_text +
                      "`, should be a non-negative integer.");
  }
  // Indexes start at 0: a total of 4 takes 0 to 3, and 4 is refused.
  if (*index >= *total) {
    return FatalError(str(kShardIndexVar) + " is `" + *index_text + "`, should be less than " +
                      str(kTotalShardsVar) + " (`" + *total_text + "`).");
  }
  return std::optional<ShardPlan>(ShardPlan{*total, *index, std::nullopt});
}

// ORVEX_SHARD_GROUP=i/n widens `shard` (one shard when the test runner set
// none) to the shards of all n groups.
Result<std::optional<ShardPlan>> apply_group(const Env& env, std::optional<ShardPlan> shard) {
  const std::optional<std::string> text = env.get(kShardGroupVar);
  if (!text) {
    return shard;
  }
  const std::size_t slash = text->find('/');
  // Without a slash both numbers stay none and end in the same error as a malformed number.
  const std::optional<std::size_t> group =
      slash == std::string::npos ? std::nullopt : number(text->substr(0, slash));
  const std::optional<std::size_t> groups =
      slash == std::string::npos ? std::nullopt : number(text->substr(slash + 1));
  if (!group || !groups || *group >= *groups) {
    return FatalError(str(kShardGroupVar) + " is `" + *text +
                      "`, should be `i/n` with i less than n.");
  }
  const ShardPlan in_group = shard.value_or(ShardPlan{});
  // Tests the product by division, as the multiplication itself would wrap around. read_shard has
  // refused a total of 0, so a plan from there cannot make this divide by zero.
  if (*groups > std::numeric_limits<std::size_t>::max() / in_group.total) {
    return FatalError(str(kShardGroupVar) + " is `" + *text + "`: " + std::to_string(*groups) +
                      " groups of " + std::to_string(in_group.total) + " shards are too many.");
  }
  // Each group owns a consecutive block of in_group.total shards. Group 1/3 with shard 2 of 4
  // becomes shard 1 * 4 + 2 = 6 of 12. The index stays below the new total because both parts were
  // below theirs.
  return std::optional<ShardPlan>(
      ShardPlan{*groups * in_group.total, *group * in_group.total + in_group.index, std::nullopt});
}

// The inner optional is empty when no file is named. A named file that cannot be read or parsed is
// fatal, rather than quietly giving a split without times.
Result<std::optional<std::vector<report::JunitCaseTime>>> read_times(const Env& env) {
  const std::optional<std::string> path = file_var(env, kShardTimesVar);
  if (!path) {
    return std::optional<std::vector<report::JunitCaseTime>>{};
  }
  const std::string names = str(kShardTimesVar) + " names `" + *path + "`, which ";
  std::string bytes;
  if (const int error = read_whole_file(*path, bytes)) {
    return FatalError(names + "cannot be read: " + std::strerror(error) + ".");
  }
  auto read = report::read_junit_case_times(bytes);
  if (auto* error = std::get_if<report::JunitReadError>(&read)) {
    return FatalError(names + "is not a JUnit report: " + error->reason + " at byte " +
                      std::to_string(error->offset) + ".");
  }
  return std::optional<std::vector<report::JunitCaseTime>>(
      std::get<std::vector<report::JunitCaseTime>>(std::move(read)));
}

// Comma-separated filters; empty items (",," or a trailing comma) are dropped.
std::vector<std::string> filter_list(const std::optional<std::string>& text) {
  std::vector<std::string> filters;
  if (!text) {
    return filters;
  }
  std::string_view rest = *text;
  while (true) {
    const std::size_t comma = rest.find(',');
    // For the last item `comma` is npos and substr takes all that is left, so "a,,b" gives "a" and
    // "b".
    if (const std::string_view item = rest.substr(0, comma); !item.empty()) {
      filters.emplace_back(item);
    }
    if (comma == std::string_view::npos) {
      return filters;
    }
    rest.remove_prefix(comma + 1);
  }
}

class PrematureExitMarker final : public QuietSink {
 public:
  explicit PrematureExitMarker(FilePlace place) : place_(std::move(place)) {}

  RunVerdict on_run_finish(const RunSummary& summary) override {
    RunVerdict verdict{{}, summary.failed == 0};
    // The file goes even when checks failed, since it marks an unfinished run and not a failed
    // one. ENOENT is accepted because the file being gone is the wanted state.
    if (::unlinkat(place_.folder(), place_.name().c_str(), 0) != 0 && errno != ENOENT) {
      verdict.error = {errno, std::system_category()};
    }
    return verdict;
  }

 private:
  FilePlace place_;
};

// Creates the file at `place` or sets its modification time to now; a file
// that exists and is not a regular one is left as it is (true in `special`).
std::error_code touch_place(const FilePlace& place, bool& special) {
  struct stat info {};
  special = false;
  if (place.stat(info)) {
    if (S_ISDIR(info.st_mode)) {
      return {EISDIR, std::system_category()};
    }
    if (!S_ISREG(info.st_mode)) {
      special = true;
      return {};
    }
  } else if (errno != ENOENT) {
    return {errno, std::system_category()};
  }
  // Never waiting on a FIFO put there since.
  const int fd = keep_above_stdio(
      ::openat(place.folder(), place.name().c_str(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  // A symbolic link as the last component fails here because of O_NOFOLLOW, and a FIFO without a
  // reader fails with ENXIO instead of blocking.
  if (fd < 0) {
    return {errno, std::system_category()};
  }
  std::error_code ec;
  // Opening an existing file does not change its modification time, so it is set explicitly; the
  // null argument means now. errno is saved in `ec` before close can overwrite it.
  if (::futimens(fd, nullptr) != 0) {
    ec = {errno, std::system_category()};
  }
  ::close(fd);
  return ec;
}

}  // namespace

Result<HarnessEnv> read_harness_env(const Env& env) {
  HarnessEnv harness;
  Result<std::optional<ShardPlan>> shard = read_shard(env);
  if (!shard) {
    return std::move(shard).stop();
  }
  Result<std::optional<ShardPlan>> grouped = apply_group(env, std::move(*shard));
  if (!grouped) {
    return std::move(grouped).stop();
  }
  harness.shard = std::move(*grouped);
  // Times are read only for a sharded run, so without a shard a bad times file goes unnoticed.
  if (harness.shard) {
    Result<std::optional<std::vector<report::JunitCaseTime>>> times = read_times(env);
    if (!times) {
      return std::move(times).stop();
    }
    harness.shard->times = std::move(*times);
  }
  harness.shard_status_file = file_var(env, kShardStatusFileVar);
  harness.xml_output_file = file_var(env, kXmlOutputFileVar);
  harness.premature_exit_file = file_var(env, kPrematureExitFileVar);
  const std::optional<std::string> no_color = env.get(kNoColorVar);
  // Any value but the empty one counts, even "0", unlike fail_fast below, where "0" means off.
  harness.no_color = no_color && !no_color->empty();
  harness.test_only = filter_list(env.get(kTestOnlyVar));
  const std::optional<std::string> fail_fast = env.get(kFailFastVar);
  harness.fail_fast = fail_fast && !fail_fast->empty() && *fail_fast != "0";
  return harness;
}

// Works out the shard of every selected check and keeps those of plan.index. The processes' parts
// fit together only if each is given the same selection, times and total. plan.times must be set,
// as it is dereferenced without a test.
std::vector<const CheckEntry*> keep_balanced_shard(std::vector<const CheckEntry*> selected,
                                                   const ShardPlan& plan) {
  std::unordered_map<std::string, std::uint64_t> longest;
  // Class and case joined by a byte no name read from XML holds.
  const auto key = [](std::string_view class_name, std::string_view case_name) {
    std::string joined(class_name);
    joined += '\0';
    joined += case_name;
    return joined;
  };
  for (const report::JunitCaseTime& found : *plan.times) {
    if (found.nanos) {
      // A report may hold the same case more than once; the longest time wins, so 5 and then 9
      // leaves 9. Cases without a time are skipped.
      auto [at, added] = longest.try_emplace(key(found.class_name, found.case_name), *found.nanos);
      if (!added) {
        at->second = std::max(at->second, *found.nanos);
      }
    }
  }
  std::vector<std::string_view> names;
  std::vector<std::optional<std::uint64_t>> times;
  names.reserve(selected.size());
  times.reserve(selected.size());
  for (const CheckEntry* entry : selected) {
    names.push_back(entry->desc.name);
    const auto [class_name, case_name] = report::junit_case_key(entry->desc);
    // A benchmark run with --bench is reported under "benchmark::".
    auto at = longest.find(key(class_name, case_name));
    if (at == longest.end()) {
      at = longest.find(key("benchmark::" + class_name, case_name));
    }
    // A check the report does not know is passed on as none, not as zero, so that
    // weights_with_median can tell it from a very fast one.
    times.push_back(at == longest.end() ? std::nullopt : std::optional(at->second));
  }
  // names, times and shard_of share the indexes of `selected`, so nothing may be skipped while
  // filling them.
  const std::vector<std::size_t> shard_of =
      engine::balanced_shards(names, engine::weights_with_median(times), plan.total);
  std::vector<const CheckEntry*> kept;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (shard_of[i] == plan.index) {
      kept.push_back(selected[i]);
    }
  }
  return kept;
}

std::error_code touch_file(const std::string& path) {
  FilePlace place;
  if (std::error_code ec = FilePlace::open(path, place)) {
    return ec;
  }
  bool special = false;
  // `special` is ignored: an existing device or FIFO counts as success and stays untouched.
  return touch_place(place, special);
}

// The place opened here moves into the sink, so the file removed at the end is looked up through
// the same FilePlace that created it. Failures of the system calls come back as OutputFailure, an
// unsuitable path as FatalError.
Result<std::unique_ptr<ReportSink>> start_premature_exit_marker(const std::string& path) {
  FilePlace place;
  if (std::error_code ec = FilePlace::open(path, place)) {
    return OutputFailure{ec};
  }
  bool special = false;
  if (std::error_code ec = touch_place(place, special)) {
    return OutputFailure{ec};
  }
  if (special) {
    // Removing it would remove a device or a FIFO; keeping it would mark
    // every run premature.
    return FatalError(str(kPrematureExitFileVar) + " is `" + path +
                      "`, should name a regular file or none.");
  }
  return std::unique_ptr<ReportSink>(std::make_unique<PrematureExitMarker>(std::move(place)));
}

}  // namespace runner::app
