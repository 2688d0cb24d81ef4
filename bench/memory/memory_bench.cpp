// Peak memory and wall time of the runner's child processes, side by side in
// one run: listing and running many checks, the cost of capture per check,
// and checks that print a lot. Each case runs `rounds` times, its variants
// interleaved (A B A B), and the medians are printed.
//
//   memory_bench WORKLOAD [rounds [many|capture|big]]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Starts the workload program afresh for every measurement and turns what the kernel reports about
// it into table rows. main describes each group as a list of variants; run_case passes them one at
// a time to run_child, which forks, execs and waits, so no two children overlap. The samples are
// reduced to one Measured per variant, in variant order, and the printing code matches results to
// labels by that index. The big group first measures a baseline peak, which its later rows
// subtract.
struct Child {
  double peak_mib = 0;
  double seconds = 0;
  int status = 0;
};

struct Variant {
  std::string label;
  std::vector<std::string> env;  // NAME=VALUE, added to the environment
  std::vector<std::string> args;
};

// The child's output is discarded, so a failed exec shows up only as status 127.
Child run_child(const std::string& program, const Variant& v) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // putenv keeps the pointer it is given, so the strings in v.env must stay alive until execv.
    // Setting them after the fork leaves the parent's environment unchanged for the next variant.
    for (const std::string& pair : v.env) {
      ::putenv(const_cast<char*>(pair.c_str()));
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : v.args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
  // of all children waited for so far.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Child child;
  child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in KiB, so 20480 becomes 20 MiB.
  child.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // Follows the shell convention: a child killed by signal 9 gives 137.
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return child;
}

// Needs at least one value. An even count yields the upper of the two middle values: index 2 of 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Measured {
  double peak_mib;
  double seconds;
  int status;
};

std::vector<Measured> run_case(const std::string& program, const std::vector<Variant>& variants,
                               int rounds) {
  std::vector<std::vector<double>> peaks(variants.size());
  std::vector<std::vector<double>> times(variants.size());
  std::vector<int> statuses(variants.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const Child c = run_child(program, variants[i]);
      peaks[i].push_back(c.peak_mib);
      times[i].push_back(c.seconds);
      // Each round overwrites the status, so the one reported is from the last round.
      statuses[i] = c.status;
    }
  }
  std::vector<Measured> out;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    out.push_back({median(peaks[i]), median(times[i]), statuses[i]});
  }
  return out;
}

void print_rows(const std::vector<Variant>& variants, const std::vector<Measured>& m) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    std::printf("  %-34s peak %8.1f MiB  %8.3f s  status %d\n", variants[i].label.c_str(),
                m[i].peak_mib, m[i].seconds, m[i].status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKLOAD [rounds]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // One group alone when named.
  const std::string only = argc > 3 ? argv[3] : "";
  const auto wanted = [&](const char* group) { return only.empty() || only == group; };
  const std::vector<std::string> json{"-Zunstable-options", "--format", "json"};
  const std::vector<std::string> junit{"-Zunstable-options", "--format", "junit"};

  if (wanted("many")) {
    std::printf("many checks (100,000)\n");
    const std::vector<Variant> many{
        {"--list", {"MEMBENCH_CHECKS=100000"}, {"--list"}},
        {"run, trivial checks", {"MEMBENCH_CHECKS=100000"}, {}},
    };
    print_rows(many, run_case(program, many, rounds));
  }
  if (wanted("capture")) {
    std::printf("capture: 1,000 checks printing 10 KiB to std::cout, one thread\n");
    const std::vector<Variant> capture{
        {"printing", {"MEMBENCH_CHECKS=1000", "MEMBENCH_BODY=lines"}, {"--test-threads", "1"}},
        {"printing nothing",
         {"MEMBENCH_CHECKS=1000", "MEMBENCH_BODY=quiet"},
         {"--test-threads", "1"}},
    };
    const auto cap = run_case(program, capture, rounds * 3);
    print_rows(capture, cap);
    // The gap in seconds is spread over 1,000 checks: 0.02 s comes to 20 us per check.
    std::printf("  capture overhead: %+.1f us per check\n",
                (cap[0].seconds - cap[1].seconds) / 1000 * 1e6);
  }
  if (!wanted("big")) {
    return 0;
  }

  // Without variables or arguments the workload defaults to one check that does nothing.
  const double base = run_case(program, {{"baseline", {}, {}}}, rounds)[0].peak_mib;
  std::printf("one check printing N bytes (peak minus a one-check run's %.1f MiB, / N)\n", base);
  const auto big = [&](const std::string& label, const std::string& body, double mib,
                       std::vector<std::string> args) {
    const auto bytes = static_cast<long long>(mib * 1024 * 1024);
    const std::vector<Variant> v{
        {label,
         {"MEMBENCH_BODY=" + body, "MEMBENCH_BYTES=" + std::to_string(bytes), "QUORC_BOOTSTRAP=1"},
         args}};
    // The default 5 rounds become 2 here, and the median of two is the larger; max keeps at least
    // one run.
    const auto m = run_case(program, v, std::max(1, rounds / 2));
    // With a base of 4 MiB, a peak of 24 MiB for 10 MiB of output prints 2.00.
    std::printf("  %-34s peak %8.1f MiB  = base + %.2f x output  status %d\n", label.c_str(),
                m[0].peak_mib, (m[0].peak_mib - base) / mib, m[0].status);
  };
  big("10 MiB, --show-output", "big", 10, {"--show-output"});
  // About 190.73, because big takes its size in MiB, the unit of the peaks it is divided into.
  const double mb200 = 200'000'000.0 / (1024 * 1024);
  big("200 MB, passing", "big", mb200, {});
  big("200 MB, failing, pretty", "big_fail", mb200, {});
  big("200 MB, failing, json", "big_fail", mb200, json);
  big("200 MB, failing, junit", "big_fail", mb200, junit);
  big("200 MB, passing, junit --show-output", "big", mb200,
      {"-Zunstable-options", "--format", "junit", "--show-output"});
  return 0;
}
