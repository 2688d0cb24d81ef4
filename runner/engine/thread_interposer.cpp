// The pthread_create that every thread creation of the process comes
// through: a thread started by a check's thread runs for that check, sharing
// its capture (capture.hpp) and where its assertions' failures go
// (recorded.hpp), with an alternate signal stack of its own.
#include <pthread.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "runner/engine/alt_stack.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/next_symbol.hpp"
#include "runner/engine/process_end.hpp"
#include "runner/engine/sanitizer_sync.hpp"
#include "runner/model/recorded.hpp"

namespace runner::engine {
namespace {

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct InheritedStart {
  void* (*start)(void*);
  void* arg;
  InheritedCapture inherited;
  InheritedAssertions assertions;
};

// Not noexcept: a routine that calls pthread_exit unwinds through here, and
// the alternate stack goes back to its pool on the way.
void* start_with_inherited_capture(void* raw) {
  hold_thread_count();
  std::unique_ptr<InheritedStart> start(static_cast<InheritedStart*>(raw));
  inherit_capture(std::move(start->inherited));
  void* (*routine)(void*) = start->start;
  void* arg = start->arg;
  InheritedAssertions assertions = std::move(start->assertions);
  start.reset();
  const AltSignalStack alt_stack;
  const InheritedAssertionsScope assertions_scope(assertions);
  try {
    return routine(arg);
  } catch (const AssertionStop& stop) {
    // An ORVEX_ASSERT_* failed on this thread: its failure is the check's,
    // and the thread ends as if its routine had returned.
    record_stopped_assertion(stop);
    return nullptr;
  }
}

}  // namespace
}  // namespace runner::engine

// A sanitizer runtime linked statically into the executable (clang's default)
// defines its own pthread_create, which ours overrides; RTLD_NEXT would then
// skip it and the runtime would never learn of the thread. Such runtimes (and
// the shared ones of GCC) also export the interceptor under this name, so
// when it exists we call it instead of the next definition.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

namespace runner::engine {

void link_thread_interposer() noexcept {}

namespace {

PthreadCreate next_pthread_create() {
  static const PthreadCreate next = [] {
    if (__interceptor_pthread_create != nullptr) {
      return &__interceptor_pthread_create;
    }
    return next_symbol<PthreadCreate>("pthread_create");
  }();
  return next;
}

}  // namespace
}  // namespace runner::engine

// Every thread creation of the process comes through here (std::thread calls
// it too). A thread started by a check's thread runs for that check: it
// writes into the same capture, sharing ownership of the buffer, so it may go
// on printing after the check has ended; it gets an alternate signal stack,
// so that its crashes are reported as the check's own are; and while it is
// alive the process does not end through exit() (process_end.hpp).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  const runner::engine::PthreadCreate next = runner::engine::next_pthread_create();
  if (next == nullptr) {
    return ENOSYS;
  }
  std::optional<runner::engine::InheritedCapture> inherited = runner::engine::capture_to_inherit();
  if (!inherited) {
    return next(thread, attr, start, arg);
  }
  runner::engine::InheritedStart* started = nullptr;
  try {
    // Copying the record's shared_ptr acquires as the capture's copy does
    // (capture_to_inherit): no order to ThreadSanitizer either.
    const runner::engine::IgnoredBySanitizer ignored;
    runner::InheritedAssertions assertions =
        runner::InheritedAssertions::of_this_thread(inherited->check->check_name());
    started = new runner::engine::InheritedStart{start, arg, std::move(*inherited),
                                                 std::move(assertions)};
  } catch (const std::bad_alloc&) {
    return EAGAIN;
  }
  runner::engine::count_thread_for_check();
  const int result = next(thread, attr, runner::engine::start_with_inherited_capture, started);
  if (result != 0) {
    runner::engine::uncount_thread_for_check();
    delete started;
  }
  return result;
}
