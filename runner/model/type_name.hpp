// Type names as people read them, for failure messages and backtraces.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace runner {

// The demangled form of a mangled C++ name; `mangled` itself when it does not
// demangle (a C name, or one the demangler does not know).
inline std::string demangle(const char* mangled) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  if (status != 0 || readable == nullptr) {
    return std::string(mangled);
  }
  return std::string(readable.get());
}

// The type of the exception being handled, or "unknown" when there is none to
// name; call only inside a catch handler.
inline std::string current_exception_type_name() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr ? demangle(type->name()) : std::string("unknown");
}

}  // namespace runner
