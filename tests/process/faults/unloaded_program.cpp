// A program of registered checks that loads a library of checks before its
// run: FAULTS_PLUGIN=keep leaves it loaded, FAULTS_PLUGIN=unload unloads it
// again (dlclose), so that its checks must leave the table.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <runner/main.hpp>
#include <runner/register.hpp>

ORVEX_CHECK_IN(own, passes) {}

int main(int argc, char** argv) {
  const char* mode = std::getenv("FAULTS_PLUGIN");
  if (mode != nullptr) {
    void* plugin = ::dlopen(FAULTS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
      std::fprintf(stderr, "unloaded_program: %s\n", ::dlerror());
      return 2;
    }
    if (std::strcmp(mode, "unload") == 0 && ::dlclose(plugin) != 0) {
      std::fprintf(stderr, "unloaded_program: %s\n", ::dlerror());
      return 2;
    }
  }
  runner::run_registered_and_exit(argc, argv);
}
