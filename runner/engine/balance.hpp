// Shards balanced by measured times: the same partition in every process
// that is handed the same list and times, so shards that compute it apart
// still run each check exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace runner::engine {

// The weight of each item: its time, or the median of the known times when
// it has none (the mean of the two middle ones for an even count, rounded
// down); every weight 0 when no item has a time.
[[nodiscard]] std::vector<std::uint64_t> weights_with_median(
    std::span<const std::optional<std::uint64_t>> times);

// The shard (below `shards`, at least 1) of each item: items taken heaviest
// first, equal weights in name order, each onto the shard with the least
// load so far, a tie going to the shard with fewer items, then to the lower
// index. With all weights equal this is position modulo `shards`.
[[nodiscard]] std::vector<std::size_t> balanced_shards(std::span<const std::string_view> names,
                                                       std::span<const std::uint64_t> weights,
                                                       std::size_t shards);

}  // namespace runner::engine
