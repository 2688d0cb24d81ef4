#include "runner/app/harness_env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "runner/model/number.hpp"

namespace runner::app {
namespace {

std::string str(std::string_view text) {
  return std::string(text);
}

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
  if (*index >= *total) {
    return FatalError(str(kShardIndexVar) + " is `" + *index_text + "`, should be less than " +
                      str(kTotalShardsVar) + " (`" + *total_text + "`).");
  }
  return std::optional<ShardPlan>(ShardPlan{*total, *index});
}

class PrematureExitMarker final : public QuietSink {
 public:
  explicit PrematureExitMarker(std::string path) : path_(std::move(path)) {}

  RunVerdict on_run_finish(const RunSummary& summary) override {
    RunVerdict verdict{{}, summary.failed == 0};
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      verdict.error = {errno, std::system_category()};
    }
    return verdict;
  }

 private:
  std::string path_;
};

}  // namespace

Result<HarnessEnv> read_harness_env(const Env& env) {
  HarnessEnv harness;
  Result<std::optional<ShardPlan>> shard = read_shard(env);
  if (!shard) {
    return std::move(shard).stop();
  }
  harness.shard = *shard;
  harness.shard_status_file = file_var(env, kShardStatusFileVar);
  harness.xml_output_file = file_var(env, kXmlOutputFileVar);
  harness.premature_exit_file = file_var(env, kPrematureExitFileVar);
  const std::optional<std::string> no_color = env.get(kNoColorVar);
  harness.no_color = no_color && !no_color->empty();
  return harness;
}

std::error_code touch_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return {errno, std::system_category()};
  }
  std::error_code ec;
  if (::futimens(fd, nullptr) != 0) {
    ec = {errno, std::system_category()};
  }
  ::close(fd);
  return ec;
}

Result<std::unique_ptr<ReportSink>> start_premature_exit_marker(const std::string& path) {
  if (std::error_code ec = touch_file(path)) {
    return OutputFailure{ec};
  }
  return std::unique_ptr<ReportSink>(std::make_unique<PrematureExitMarker>(path));
}

}  // namespace runner::app
