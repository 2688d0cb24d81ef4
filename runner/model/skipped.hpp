// What ORVEX_SKIP throws (runner/skip.hpp), caught where a check's body is
// called.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runner {

struct CheckSkipped {
  std::optional<std::string> reason;
};

// A copy of a skip's reason that lives as long as the process, for the
// descriptor of its finished check (and the run's summary after it) to point
// at; nullopt for none. Safe from any thread.
[[nodiscard]] std::optional<std::string_view> kept_reason(const std::optional<std::string>& reason);

}  // namespace runner
