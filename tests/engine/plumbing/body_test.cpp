// call_body: how each kind of failure payload is classified, and the notice
// it writes into the capture.
#include "runner/engine/body.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "runner/engine/capture.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/standard_streams.hpp"
#include "runner/failure.hpp"
#include "tests/engine/plumbing/support.hpp"

namespace plumbing_test {
// Thrown as a payload that has no text. It sits in a named namespace because the tests compare its
// full type name, which an unnamed namespace would change.
struct CustomPayload {
  int code;
};
// Shows that a class derived from a standard exception is reported by its what() text, not by its
// type.
class CustomError : public std::logic_error {
 public:
  CustomError() : std::logic_error("custom what") {}
};
// A string must not be built from a null pointer, so this exception has to be classified as one
// without text and reported by its type name.
class NullWhat : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};
}  // namespace plumbing_test

namespace {

// One location shared by the throwing bodies and the expectations, so the two agree without naming
// a line.
const runner::SourceLocation kThrowSite = runner::SourceLocation::current();

// `want_text` and `want_type` exclude each other: a payload with text leaves the type name empty.
// `want_where` is true for the two bodies that are handed kThrowSite; the other payloads carry no
// location.
struct BodyCase {
  std::string_view name;
  void (*body)();
  std::optional<std::string> want_text;
  std::string want_type;
  bool want_where;
  std::string want_message;  // of the notice
};

const BodyCase kBodyCases[] = {
    {"check_failure", [] { throw runner::CheckFailure("left != right", kThrowSite); },
     "left != right", "", true, "left != right"},
    {"check_eq", [] { runner::check_eq(1, 2, kThrowSite); },
     "assertion `left == right` failed\n  left: 1\n right: 2", "", true,
     "assertion `left == right` failed\n  left: 1\n right: 2"},
    {"runtime_error", [] { throw std::runtime_error("runtime"); }, "runtime", "", false, "runtime"},
    {"exception_subclass", [] { throw plumbing_test::CustomError(); }, "custom what", "", false,
     "custom what"},
    {"std_string", [] { throw std::string("a string"); }, "a string", "", false, "a string"},
    {"string_view", [] { throw std::string_view("a view"); }, "a view", "", false, "a view"},
    {"c_string", [] { throw "a c string"; }, "a c string", "", false, "a c string"},
    {"int", [] { throw 7; }, std::nullopt, "int", false, "non-text failure payload of type int"},
    {"custom_struct", [] { throw plumbing_test::CustomPayload{3}; }, std::nullopt,
     "plumbing_test::CustomPayload", false,
     "non-text failure payload of type plumbing_test::CustomPayload"},
    {"null_what", [] { throw plumbing_test::NullWhat(); }, std::nullopt, "plumbing_test::NullWhat",
     false, "non-text failure payload of type plumbing_test::NullWhat"},
};

TEST(CallBody, ClassifiesEachPayloadAndWritesItsNotice) {
  // Must come before the loop, so that the first case does not write the first notice. All cases
  // are compared with one form of the notice.
  plumbing_test::install_capture_and_use_up_first_notice();
  for (const BodyCase& c : kBodyCases) {
    SCOPED_TRACE(c.name);
    auto buffer = std::make_shared<runner::engine::CaptureBuffer>();
    std::optional<runner::engine::BodyStop> stop;
    {
      // The scope closes before the expectations run. Otherwise the output of a failing
      // expectation would land in the buffer under test.
      const runner::engine::CaptureScope scope(buffer);
      stop = runner::engine::call_body(c.body);
    }
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->text, c.want_text);
    EXPECT_EQ(stop->type_name, c.want_type);
    // The message is rebuilt from the stop alone: its text if there is one, else a sentence around
    // the type name.
    EXPECT_EQ(runner::engine::failure_notice_message(*stop), c.want_message);
    const auto where = c.want_where ? std::optional(kThrowSite) : std::nullopt;
    // The notice carries the id of the current thread, since call_body runs the body on its
    // caller. Comparing the whole buffer also shows that nothing else was written.
    EXPECT_EQ(buffer->contents(), runner::engine::format_failure_notice(
                                      runner::engine::thread_display_name(), ::gettid(), where,
                                      c.want_message, false, std::nullopt));

    // The second round throws the same payload without call_body and classifies it directly,
    // because classify_failure hands out the location through its second argument.
    std::optional<runner::SourceLocation> classified_where;
    try {
      c.body();
      ADD_FAILURE() << "did not throw";
    } catch (...) {
      // The exception has to be fetched inside the handler; after it, std::current_exception()
      // would be null.
      const runner::engine::BodyStop again =
          runner::engine::classify_failure(std::current_exception(), classified_where);
      EXPECT_EQ(again.text, c.want_text);
      EXPECT_EQ(again.type_name, c.want_type);
    }
    // Stops the test on a mismatch, so the reads below do not touch an empty optional.
    ASSERT_EQ(classified_where.has_value(), c.want_where);
    if (c.want_where) {
      EXPECT_EQ(classified_where->line(), kThrowSite.line());
      // Compares the characters of the path, where two plain C strings would be compared by
      // address.
      EXPECT_EQ(std::string_view(classified_where->file_name()), kThrowSite.file_name());
    }
  }
}

TEST(CallBody, CompletedBodyWritesNothing) {
  runner::engine::install_capture();
  auto buffer = std::make_shared<runner::engine::CaptureBuffer>();
  // Counts the runs, since a body that was skipped would also leave no stop and an empty buffer.
  int calls = 0;
  std::optional<runner::engine::BodyStop> stop;
  {
    const runner::engine::CaptureScope scope(buffer);
    stop = runner::engine::call_body([&] { ++calls; });
  }
  EXPECT_FALSE(stop.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(buffer->contents(), "");
}

// pthread_exit unwinds by an exception that call_body must let through, or
// the thread would go on running after asking to end.
TEST(CallBody, LetsThreadExitThrough) {
  runner::engine::install_capture();
  // Shared with the thread by pointer although it lives on this stack, so the join must come
  // before the results are read and before the function returns.
  struct State {
    std::shared_ptr<runner::engine::CaptureBuffer> buffer =
        std::make_shared<runner::engine::CaptureBuffer>();
    std::atomic<bool> went_on{false};
  } state;
  pthread_t thread{};
  ASSERT_EQ(::pthread_create(
                &thread, nullptr,
                [](void* raw) -> void* {
                  auto* s = static_cast<State*>(raw);
                  // Opened inside the new thread because a capture belongs to the thread that
                  // opens it. Its destructor runs while pthread_exit unwinds.
                  const runner::engine::CaptureScope scope(s->buffer);
                  (void)runner::engine::call_body([] { ::pthread_exit(nullptr); });
                  // Reached only if call_body returns, that is, if it swallowed the unwinding.
                  s->went_on = true;
                  return nullptr;
                },
                &state),
            0);
  ::pthread_join(thread, nullptr);
  EXPECT_FALSE(state.went_on);
  // Ending the thread is not a failure, so no notice may have been written.
  EXPECT_EQ(state.buffer->contents(), "");
}

}  // namespace
