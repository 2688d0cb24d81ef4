// ORVEX_SKIP: the body stops by throwing CheckSkipped.
#include "runner/skip.hpp"

#include <string_view>

#include "runner/model/skipped.hpp"

namespace runner::detail {

void skip_check() {
  throw CheckSkipped{};
}

void skip_check(TextArg reason) {
  throw CheckSkipped{std::string(std::string_view(reason.data, reason.size))};
}

}  // namespace runner::detail
