// Shards balanced by times: the weights a missing time gets, and the
// partition every shard computes alike.
#include "runner/engine/balance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace runner::engine {
namespace {

using Times = std::vector<std::optional<std::uint64_t>>;
constexpr std::nullopt_t none = std::nullopt;

TEST(WeightsWithMedian, AMissingTimeGetsTheMedianOfTheKnownOnes) {
  struct Case {
    const char* name;
    Times times;
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      {"all known", {5, 1, 3}, {5, 1, 3}},
      {"odd count: the middle one", {9, none, 1, 4}, {9, 4, 1, 4}},
      {"even count: the mean of the middle two", {10, 1, none, 4, 2}, {10, 1, 3, 4, 2}},
      {"the mean rounds down", {1, 2, none}, {1, 2, 1}},
      {"no time at all: every weight 0", {none, none}, {0, 0}},
      {"one known time", {none, 7, none}, {7, 7, 7}},
      {"largest times do not overflow",
       {UINT64_MAX, UINT64_MAX - 2, none},
       {UINT64_MAX, UINT64_MAX - 2, UINT64_MAX - 1}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(weights_with_median(c.times), c.want);
  }
}

std::vector<std::size_t> shards_of(const std::vector<std::string>& names,
                                   const std::vector<std::uint64_t>& weights, std::size_t shards) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  return balanced_shards(views, weights, shards);
}

TEST(BalancedShards, LongestFirstOntoTheLeastLoadedShard) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::vector<std::uint64_t> weights;
    std::size_t shards;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      // 8 onto 0, 7 onto 1, 6 onto 1 (7 < 8), 5 onto 0 (8 < 13), and 1
      // where load (13) and count (2) tie: the lower index.
      {"longest first", {"a", "b", "c", "d", "e"}, {5, 8, 6, 7, 1}, 2, {0, 0, 1, 1, 0}},
      {"equal weights: name order, round robin",
       {"a", "b", "c", "d", "e"},
       {3, 3, 3, 3, 3},
       2,
       {0, 1, 0, 1, 0}},
      {"equal weights in name order, not list order",
       {"d", "a", "c", "b"},
       {2, 2, 2, 2},
       3,
       {0, 0, 2, 1}},
      {"all zero: the shard with fewer items", {"a", "b", "c", "d"}, {0, 0, 0, 0}, 2, {0, 1, 0, 1}},
      {"one shard takes all", {"a", "b"}, {1, 9}, 1, {0, 0}},
      {"more shards than items", {"a", "b"}, {1, 9}, 4, {1, 0}},
      {"a heavy item fills a shard by itself",
       {"h", "a", "b", "c"},
       {30, 10, 10, 10},
       2,
       {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shards_of(c.names, c.weights, c.shards), c.want);
  }
}

// Every fourth check slow, the table of the Bazel measurement: by position
// all slow ones would share a shard; balanced, each shard gets a quarter.
TEST(BalancedShards, SpreadsEveryFourthSlowCheckEvenly) {
  std::vector<std::string> names;
  std::vector<std::uint64_t> weights;
  for (std::uint64_t i = 0; i < 240; ++i) {
    names.push_back("table::check_" + std::to_string(1000 + i));
    weights.push_back(i % 4 == 0 ? 34'000'000 + i % 7 : 1'000 + i);
  }
  for (const std::size_t shards : {2u, 4u, 7u, 16u}) {
    SCOPED_TRACE(shards);
    const std::vector<std::size_t> shard_of = shards_of(names, weights, shards);
    std::vector<std::uint64_t> load(shards);
    std::vector<std::size_t> slow(shards);
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_LT(shard_of[i], shards);
      load[shard_of[i]] += weights[i];
      slow[shard_of[i]] += i % 4 == 0;
    }
    // 60 slow checks: shards differ by at most one of them.
    const auto [fewest, most] = std::minmax_element(slow.begin(), slow.end());
    EXPECT_LE(*most - *fewest, 1u);
    const std::uint64_t total = std::accumulate(load.begin(), load.end(), std::uint64_t{0});
    const std::uint64_t slowest = *std::max_element(load.begin(), load.end());
    const std::uint64_t bound = (total / shards) + 34'000'006;  // at most one item above the mean
    EXPECT_LE(slowest, bound);
  }
}

}  // namespace
}  // namespace runner::engine
