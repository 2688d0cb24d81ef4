/*
 * Assigns items to shards greedily by weight, after a helper has given items without a time the
 * median of the others. Results are matched to items by index throughout. Integer arithmetic and
 * explicit tie-breaks make the outcome depend on the arguments alone, provided the names are
 * unique.
 */
#include "runner/engine/balance.hpp"

#include <algorithm>
#include <numeric>
#include <queue>
#include <tuple>

namespace runner::engine {

std::vector<std::uint64_t> weights_with_median(
    std::span<const std::optional<std::uint64_t>> times) {
  std::vector<std::uint64_t> known;
  for (const std::optional<std::uint64_t>& time : times) {
    if (time) {
      known.push_back(*time);
    }
  }
  std::uint64_t median = 0;
  if (!known.empty()) {
    const std::size_t middle = known.size() / 2;
    // Afterwards nothing before `middle` is larger than the element there, so the lower middle
    // value is the maximum of that front part. For 10, 40, 20, 30 the two are 30 and 20, giving
    // 25.
    std::nth_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(middle),
                     known.end());
    median = known[middle];
    if (known.size() % 2 == 0) {
      const std::uint64_t below =
          *std::max_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(middle));
      // Halves first: the sum of two times may not fit.
      median = below / 2 + median / 2 + (below % 2 + median % 2) / 2;
    }
  }
  std::vector<std::uint64_t> weights;
  weights.reserve(times.size());
  for (const std::optional<std::uint64_t>& time : times) {
    weights.push_back(time.value_or(median));
  }
  return weights;
}

// `weights` needs an entry for each name, and `shards` must not be 0 when there are names, or
// top() would read an empty queue.
std::vector<std::size_t> balanced_shards(std::span<const std::string_view> names,
                                         std::span<const std::uint64_t> weights,
                                         std::size_t shards) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (weights[a] != weights[b]) {
      return weights[a] > weights[b];
    }
    // Without this, equal weights could come out in a different order under another sort
    // implementation.
    return names[a] < names[b];
  });
  // Integer loads: every process adds the same numbers in the same order,
  // so no rounding can make two shards disagree.
  using Load = std::tuple<std::uint64_t, std::size_t, std::size_t>;  // load, items, shard
  // std::greater puts the smallest tuple on top, so load decides first, then item count, then
  // shard index.
  std::priority_queue<Load, std::vector<Load>, std::greater<>> least;
  for (std::size_t shard = 0; shard < shards; ++shard) {
    least.emplace(0, 0, shard);
  }
  std::vector<std::size_t> shard_of(names.size());
  for (const std::size_t item : order) {
    // Weights 5, 4, 3 on two shards go to 0, 1, 1, for loads of 5 and 7.
    auto [load, items, shard] = least.top();
    least.pop();
    shard_of[item] = shard;
    // The load stops at the maximum; wrapping round would make the fullest shard look the
    // emptiest.
    const std::uint64_t room = UINT64_MAX - load;
    least.emplace(load + std::min(weights[item], room), items + 1, shard);
  }
  return shard_of;
}

}  // namespace runner::engine
