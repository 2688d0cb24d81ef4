#include "runner/engine/run_main.hpp"

#include <cstdio>

#include "runner/engine/failure.hpp"

namespace runner {

// Interim entry until the runner's modules land: runs each check in table
// order on this thread and reports the first failure.
int run_main(std::span<const CheckEntry> table, int /*argc*/, char** /*argv*/) {
  for (const CheckEntry& entry : table) {
    try {
      if (entry.check != nullptr) {
        entry.check();
      }
    } catch (const CheckFailure& failure) {
      std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(entry.desc.name.size()),
                   entry.desc.name.data(), failure.message().c_str());
      return 101;
    }
  }
  return 0;
}

}  // namespace runner
