// Start-up cost of registration: a program of N registered checks against
// the same N checks in a hand-written table, each started with a filter that
// matches nothing, measured side by side (alternating runs) and printed as a
// ratio of the median wall times.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/median.hpp"

extern char** environ;

namespace {

// Wall time of one start of `path` with a filter matching no check, its
// output sent to /dev/null; negative when it did not exit with status 0.
double run_once(const char* path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char filter[] = "no-check-has-this-name";
  char* argv[] = {const_cast<char*>(path), filter, nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s REGISTERED_PROGRAM TABLE_PROGRAM [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc == 4 ? std::atoi(argv[3]) : 200;
  std::vector<double> registered;
  std::vector<double> table;
  run_once(argv[1]);  // warm the page cache for both
  run_once(argv[2]);
  for (int i = 0; i < runs; ++i) {
    const double r = run_once(argv[1]);
    const double t = run_once(argv[2]);
    if (r < 0 || t < 0) {
      std::fprintf(stderr, "a program did not exit with status 0\n");
      return 1;
    }
    registered.push_back(r);
    table.push_back(t);
  }
  const double r = bench::median(registered);
  const double t = bench::median(table);
  std::printf("start with a filter matching nothing, median of %d runs each\n", runs);
  std::printf("  registered checks:   %9.1f us\n", r);
  std::printf("  hand-written table:  %9.1f us\n", t);
  std::printf("  ratio registered / hand-written: %.2f (goal: at most 2)\n", r / t);
  return 0;
}
