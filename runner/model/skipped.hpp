// What ORVEX_SKIP throws (runner/skip.hpp), caught where a check's body is
// called.
#pragma once

#include <optional>
#include <string>

namespace runner {

struct CheckSkipped {
  std::optional<std::string> reason;
};

}  // namespace runner
