// Reaching the C library's definition of a function that this program
// defines itself, in order to hand over to it.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace runner::engine {

// The next definition of `name` after the calling object's (dlsym with
// RTLD_NEXT), as a `Function` pointer; nullptr when there is none.
template <class Function>
[[nodiscard]] Function next_symbol(const char* name) noexcept {
  Function found = nullptr;
  void* symbol = ::dlsym(RTLD_NEXT, name);
  static_assert(sizeof found == sizeof symbol);
  std::memcpy(&found, &symbol, sizeof found);
  return found;
}

}  // namespace runner::engine
