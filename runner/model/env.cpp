/*
 * Looks up variables in the process environment or in a stored map; either way a value that is not
 * valid UTF-8 counts as unset.
 */
#include "runner/env.hpp"

#include <cstdlib>

#include "runner/model/utf8.hpp"

namespace runner {

std::optional<std::string> ProcessEnv::get(std::string_view name) const {
  // The copy supplies the terminating NUL that a string_view does not guarantee.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> MapEnv::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end() || !is_valid_utf8(it->second)) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace runner
