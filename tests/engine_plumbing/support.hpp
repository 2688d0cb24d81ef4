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

}  // namespace plumbing_test
