// Checks in a library that the program loads with dlopen(); the registration
// calls resolve to the program's runner (it exports its symbols).
#include <cstdio>
#include <runner/register.hpp>

ORVEX_CHECK_IN(plugin, first) {
  std::printf("the plugin's first check\n");
}

ORVEX_CHECK_IN(plugin, second) {}
