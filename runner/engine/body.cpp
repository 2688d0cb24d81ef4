// Calling one check body and classifying how it stopped.
#include "runner/engine/body.hpp"

#include <cxxabi.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "runner/engine/backtrace.hpp"
#include "runner/engine/notice.hpp"
#include "runner/failure.hpp"
#include "runner/model/recorded.hpp"
#include "runner/model/sections.hpp"
#include "runner/model/skipped.hpp"

namespace runner::engine {
namespace {

inline constexpr std::string_view kNonTextPayload = "non-text failure payload of type ";

BodyStop text_stop(std::string text) {
  return BodyStop{std::move(text), {}};
}

// The exception being handled, by the name of its type; call only inside a
// catch block.
BodyStop non_text_stop() {
  return BodyStop{std::nullopt, current_exception_type_name()};
}

// Classifies the exception being handled; call only inside a catch block.
BodyStop classify_current(std::optional<SourceLocation>& where) {
  where.reset();
  try {
    throw;
  } catch (const CheckFailure& failure) {
    where = failure.where();
    return text_stop(failure.message());
  } catch (const std::exception& error) {
    // what() may give a null pointer: then there is no text, only the type.
    if (const char* text = error.what()) {
      return text_stop(text);
    }
    return non_text_stop();
  } catch (const std::string& text) {
    return text_stop(text);
  } catch (std::string_view text) {
    return text_stop(std::string(text));
  } catch (const char* text) {
    return text_stop(text != nullptr ? std::string(text) : std::string());
  } catch (...) {
    return non_text_stop();
  }
}

}  // namespace

std::string failure_notice_message(const BodyStop& stop) {
  if (stop.text) {
    return *stop.text;
  }
  return std::string(kNonTextPayload) + stop.type_name;
}

BodyStop classify_failure(const std::exception_ptr& error, std::optional<SourceLocation>& where) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return classify_current(where);
  }
}

// The forced unwind of pthread_exit carries no C++ object, so it has no type,
// and a handler that binds it to a reference (catch (abi::__forced_unwind&))
// binds a null one, which the sanitizer flags; the reference is never read.
__attribute__((no_sanitize("null"))) bool forced_unwinding_in_flight() noexcept {
  return abi::__cxa_current_exception_type() == nullptr;
}

std::optional<BodyStop> call_body(const std::function<void()>& body) {
  // A body with sections runs once per leaf; every run's failures are the
  // body's, in the order they came.
  struct Failure {
    std::string message;
    std::optional<SourceLocation> where;
  };
  std::vector<Failure> failures;
  bool recorded = false;
  std::optional<BodyStop> stop;
  std::optional<SourceLocation> where;
  std::optional<CheckSkipped> skipped;
  SectionRuns sections;
  do {
    sections.begin_run();
    std::optional<BodyStop> run_stop;
    std::optional<SourceLocation> run_where;
    {
      // Failures that ORVEX_EXPECT_* records while the body runs fail it
      // when it ends, with their messages before the body's own failure.
      RecordingScope recording;
      try {
        body();
      } catch (CheckSkipped& skip) {
        skipped = std::move(skip);
      } catch (...) {
        if (forced_unwinding_in_flight()) {
          throw;  // pthread_exit or cancellation: the thread must go on unwinding
        }
        run_stop = classify_current(run_where);
      }
      for (const RecordedFailure& failure : recording.failures()) {
        failures.push_back(Failure{failure.message, failure.where});
        recorded = true;
      }
    }
    if (skipped) {
      if (failures.empty()) {
        return BodyStop{std::move(skipped->reason), {}, true};
      }
      break;
    }
    if (run_stop) {
      if (std::optional<std::string> note = sections.take_unwound_note(); note && run_stop->text) {
        *run_stop->text += *note;
      }
      failures.push_back(Failure{failure_notice_message(*run_stop), run_where});
      stop = std::move(run_stop);
      where = run_where;
    }
  } while (sections.end_run());

  if (failures.empty()) {
    return std::nullopt;
  }
  if (recorded || failures.size() > 1) {
    std::string text;
    // The notice's position is the first failure's, none when it has none: a
    // later failure's would seem to be where the first one happened (a
    // section's escaped exception, then another section's assertion).
    where = failures.front().where;
    for (const Failure& failure : failures) {
      if (!text.empty()) {
        text += '\n';
      }
      text += failure.where ? located_message(*failure.where, failure.message) : failure.message;
    }
    stop = text_stop(std::move(text));
  }
  // Written outside the handler, so that the exception is already freed
  // when the notice (and a requested backtrace) allocates.
  write_failure_notice(failure_notice_message(*stop), where);
  return stop;
}

}  // namespace runner::engine
