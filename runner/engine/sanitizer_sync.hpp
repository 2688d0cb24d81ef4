// A scope in which the calling thread's synchronisation is none to
// ThreadSanitizer, in a program built with it (its annotations are there to
// be found then); nothing elsewhere. For the runner's own hand-offs that
// would otherwise order threads that user code leaves unordered.
#pragma once

extern "C" {
void AnnotateIgnoreSyncBegin(const char* file, int line) __attribute__((weak));
void AnnotateIgnoreSyncEnd(const char* file, int line) __attribute__((weak));
}

namespace runner::engine {

class IgnoredBySanitizer {
 public:
  IgnoredBySanitizer() noexcept {
    if (AnnotateIgnoreSyncBegin != nullptr) {
      AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
    }
  }
  ~IgnoredBySanitizer() {
    if (AnnotateIgnoreSyncEnd != nullptr) {
      AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
  }
  IgnoredBySanitizer(const IgnoredBySanitizer&) = delete;
  IgnoredBySanitizer& operator=(const IgnoredBySanitizer&) = delete;
};

}  // namespace runner::engine
