// Rendering of an output error for "error: io error when listing tests: {error}".
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace runner {

inline constexpr std::string_view kOutputErrorPrefix = "error: io error when listing tests: ";

// "{system text} (os error {code}, kind {Kind})", e.g.
// "Broken pipe (os error 32, kind BrokenPipe)".
[[nodiscard]] std::string describe_io_error(const std::error_code& error);

}  // namespace runner
