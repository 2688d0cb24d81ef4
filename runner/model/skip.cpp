// ORVEX_SKIP: the body stops by throwing CheckSkipped; and the texts its
// reasons are kept in.
#include "runner/skip.hpp"

#include <deque>
#include <mutex>
#include <string_view>

#include "runner/model/skipped.hpp"

namespace runner {

std::optional<std::string_view> kept_reason(const std::optional<std::string>& reason) {
  if (!reason) {
    return std::nullopt;
  }
  static std::mutex mutex;
  // Never destroyed: a descriptor may be read until the process ends. A
  // deque's elements never move.
  static auto* kept = new std::deque<std::string>;
  const std::lock_guard lock(mutex);
  return kept->emplace_back(*reason);
}

}  // namespace runner

namespace runner::detail {

void skip_check() {
  throw CheckSkipped{};
}

void skip_check(TextArg reason) {
  throw CheckSkipped{std::string(std::string_view(reason.data, reason.size))};
}

}  // namespace runner::detail
