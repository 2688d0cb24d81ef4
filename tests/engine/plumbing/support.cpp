/*
 * Gives the tests of one process a common starting point for failure notices, and lets them
 * redirect a descriptor and get it back. The variable is unset during static initialisation, ahead
 * of main; the redirect keeps a duplicate of the original descriptor, taken before dup2 replaces
 * it.
 */
#include "tests/engine/plumbing/support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "runner/engine/capture.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/standard_streams.hpp"

namespace plumbing_test {
namespace {

// Before any test: notices must not depend on the caller's environment.
const bool kBacktraceCleared = (::unsetenv("QUOR_BACKTRACE"), true);

}  // namespace

void install_capture_and_use_up_first_notice() {
  (void)kBacktraceCleared;
  runner::engine::install_capture();
  const runner::engine::CaptureScope scope(std::make_shared<runner::engine::CaptureBuffer>());
  runner::engine::write_failure_notice("used up", std::nullopt);
}

std::string later_notice(const std::string& message) {
  return runner::engine::format_failure_notice(runner::engine::thread_display_name(), ::gettid(),
                                               std::nullopt, message, false, std::nullopt);
}

FdRedirect::FdRedirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
  ::dup2(target, fd_);
}

void FdRedirect::restore() {
  if (saved_ >= 0) {
    ::dup2(saved_, fd_);
    ::close(saved_);
    // -1 marks the original as already put back, so the destructor's later call does nothing.
    saved_ = -1;
  }
}

}  // namespace plumbing_test
