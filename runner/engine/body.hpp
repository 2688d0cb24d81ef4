// Calling one check body and classifying how it stopped.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "runner/source_location.hpp"

namespace runner::engine {

// How a body stopped with a failure.
struct BodyStop {
  // The payload as text, when it is one: a CheckFailure's message,
  // std::exception::what(), a thrown std::string, std::string_view or C string.
  std::optional<std::string> text;
  // For any other payload: a readable (demangled) name of its type.
  std::string type_name;
  // ORVEX_SKIP ended the body, with no failure before it: not a failure, the
  // check is ignored, `text` its reason (nullopt: none given).
  bool skipped = false;
};

// Calls `body` on the calling thread. When it stops with a failure (any
// exception leaving it), writes the failure notice to the thread's standard
// error (the capture, while capturing) and returns the stop; nullopt when the
// body completed. Failures recorded on this thread while the body ran
// (ORVEX_EXPECT_*) make it a text stop, whose message lists each one after its
// position and then the body's own failure; the notice takes the first
// recorded position. A body with sections (runner/section.hpp) is called
// once per leaf, and its failures are those of every call. ORVEX_SKIP ends
// the calls: a skipped stop, without a notice, unless a failure came first.
[[nodiscard]] std::optional<BodyStop> call_body(const std::function<void()>& body);

// Inside a catch (...) handler: whether the exception in flight is the forced
// unwinding of pthread_exit or cancellation, which must always be rethrown.
[[nodiscard]] bool forced_unwinding_in_flight() noexcept;

// Classifies `error` as call_body does, writing nothing; `where` receives the
// throw site when the payload carries one (a CheckFailure), else nullopt.
[[nodiscard]] BodyStop classify_failure(const std::exception_ptr& error,
                                        std::optional<SourceLocation>& where);

// The message the failure notice shows for `stop`: its text, or
// "non-text failure payload of type {type_name}".
[[nodiscard]] std::string failure_notice_message(const BodyStop& stop);

}  // namespace runner::engine
