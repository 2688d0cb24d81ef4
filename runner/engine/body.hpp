// Calling one check body and classifying how it stopped.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace runner {

// How a body stopped with a failure.
struct BodyStop {
  // The payload as text, when it is one: a CheckFailure's message,
  // std::exception::what(), a thrown std::string, std::string_view or C string.
  std::optional<std::string> text;
  // For any other payload: a readable (demangled) name of its type.
  std::string type_name;
};

// Calls `body` on the calling thread. When it stops with a failure (any
// exception leaving it), writes the failure notice to the thread's standard
// error (the capture, while capturing) and returns the stop; nullopt when the
// body completed.
[[nodiscard]] std::optional<BodyStop> call_body(const std::function<void()>& body);

}  // namespace runner
