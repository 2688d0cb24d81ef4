// The runner's own fatal error, as a value the top layer turns into the
// failure notice on the runner's thread and status 101.
#pragma once

#include <string>
#include <utility>

#include "runner/source_location.hpp"

namespace runner {

// A fatal runner error: the runner writes the failure notice on its own
// thread and ends the process with status 101.
struct FatalError {
  FatalError(std::string text, SourceLocation at = SourceLocation::current())
      : message(std::move(text)), where(at) {}
  std::string message;
  SourceLocation where;
};

}  // namespace runner
