// A registered check that prints a line and then hangs, for CTest to kill
// at its TIMEOUT (discover_timeout_test.cmake).
#include <unistd.h>

#include <cstdio>
#include <runner/register.hpp>

ORVEX_CHECK_IN(prog, hangs) {
  std::printf("reached the slow part\n");
  ::pause();
}
