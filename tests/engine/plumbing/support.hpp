// Helpers shared by the in-process plumbing tests.
#pragma once

#include <string>

namespace plumbing_test {

// Installs capture and uses up the process's first failure notice inside a
// throwaway capture, so that later notices come without the QUOR_BACKTRACE
// note whatever ran before. QUOR_BACKTRACE itself is cleared before main.
void install_capture_and_use_up_first_notice();

// The notice write_failure_notice gives on the calling thread from now on.
std::string later_notice(const std::string& message);

// Points descriptor `fd` at what `target` refers to while alive, or until
// restore() puts the original back.
class FdRedirect {
 public:
  FdRedirect(int fd, int target);
  ~FdRedirect() { restore(); }
  FdRedirect(const FdRedirect&) = delete;
  FdRedirect& operator=(const FdRedirect&) = delete;
  void restore();

 private:
  int fd_;
  int saved_;
};

}  // namespace plumbing_test
