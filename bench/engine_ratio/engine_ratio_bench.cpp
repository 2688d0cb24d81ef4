// Usage (about a minute; takes no arguments):
//   cmake --build build --target engine_ratio_bench
//   build/bench/engine_ratio/engine_ratio_bench
// The runner's cost per check, in one run: against creating and joining bare
// threads, its speed-up on CPU-bound checks, its wall time against GoogleTest's
// runner on the same workloads, and its peak memory per check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/common/median.hpp"
#include "runner/app/tuning.hpp"
#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/engine/thread_executor.hpp"
#include "runner/env.hpp"
#include "runner/options/processors.hpp"
#include "runner/run_main.hpp"
#include "tests/support/outputs.hpp"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::size_t kTrivialCount = 10'000;
inline constexpr std::size_t kSpinCount = 2'000;
inline constexpr std::size_t kMemoryCount = 100'000;
inline constexpr std::chrono::nanoseconds kSpinTarget = std::chrono::milliseconds(1);
inline constexpr int kFastRounds = 5;  // median of these, after one warm-up
inline constexpr int kSlowRounds = 3;  // best of these, after one warm-up
inline constexpr int kReportFd = 3;    // where a child process writes its figures
inline constexpr std::string_view kNoMatch = "no_such_check";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "engine_ratio_bench: %s\n", message.c_str());
  std::exit(1);
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Every check body and every floor thread counts itself, so that each figure
// is checked against the work it claims to have timed.
std::atomic<std::size_t> g_bodies_run{0};

// Set before any check thread starts; thread creation orders the write
// before every read.
std::uint64_t g_spin_iterations = 0;

void spin(std::uint64_t iterations) {
  volatile std::uint64_t counter = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    counter = counter + 1;
  }
}

void trivial_check() {
  g_bodies_run.fetch_add(1, std::memory_order_relaxed);
}

void spin_check() {
  spin(g_spin_iterations);
  g_bodies_run.fetch_add(1, std::memory_order_relaxed);
}

// Iterations of `spin` that take `target` on this core, from the fastest of
// several timed probes after a fifth of a second of spinning, so that the
// core has left any power-saving state first.
std::uint64_t calibrate_spin(std::chrono::nanoseconds target) {
  constexpr std::uint64_t kProbe = std::uint64_t{1} << 22;
  const auto warm_up = SteadyClock::now();
  while (seconds_since(warm_up) < 0.2) {
    spin(kProbe);
  }
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 7; ++i) {
    const auto start = SteadyClock::now();
    spin(kProbe);
    best = std::min(best, seconds_since(start));
  }
  const double per_iteration = best / static_cast<double>(kProbe);
  return static_cast<std::uint64_t>(std::chrono::duration<double>(target).count() / per_iteration);
}

// A table of generated checks. The entries' names view into `names_`, which
// is filled once and never grows again.
class GeneratedTable {
 public:
  GeneratedTable(std::string_view prefix, std::size_t count, runner::CheckFn body) {
    names_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      names_.push_back(padded_name(prefix, i));
    }
    entries_.reserve(count);
    for (const std::string& name : names_) {
      runner::CheckEntry entry;
      entry.desc.name = name;
      entry.desc.source_path = "bench/engine_ratio/engine_ratio_bench.cpp";
      entry.desc.start_line = 1;
      entry.desc.start_col = 1;
      entry.desc.end_line = 1;
      entry.desc.end_col = 1;
      entry.kind = runner::BodyKind::Check;
      entry.check = body;
      entries_.push_back(entry);
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const runner::CheckEntry& a, const runner::CheckEntry& b) {
                return a.desc.name < b.desc.name;
              });
  }
  GeneratedTable(const GeneratedTable&) = delete;
  GeneratedTable& operator=(const GeneratedTable&) = delete;

  std::span<const runner::CheckEntry> entries() const { return entries_; }

  // "{prefix}000042": zero padding keeps byte order and number order alike.
  static std::string padded_name(std::string_view prefix, std::size_t i) {
    std::string digits = std::to_string(i);
    return std::string(prefix) + std::string(6 - std::min<std::size_t>(6, digits.size()), '0') +
           digits;
  }

 private:
  std::vector<std::string> names_;
  std::vector<runner::CheckEntry> entries_;
};

using runner::DiscardOutput;

// One run of the runner's entry over `table` with "--test-threads
// {threads}" (and `filter` as the one free argument); the seconds spent in
// the entry. Capture stays on, as by default.
double run_runner(std::span<const runner::CheckEntry> table, std::size_t threads,
                  std::optional<std::string_view> filter,
                  std::optional<std::size_t> creators = std::nullopt) {
  const runner::MapEnv env;
  DiscardOutput out;
  DiscardOutput err;
  const runner::RunnerWorld world{.env = env,
                                  .out = out,
                                  .err = err,
                                  .clock = runner::steady_monotonic_clock(),
                                  .threads = runner::engine::system_thread_factory(),
                                  .wall_clock = runner::system_wall_clock()};
  std::vector<std::string> args{"engine_ratio_bench", "--test-threads", std::to_string(threads)};
  if (filter) {
    args.emplace_back(*filter);
  }
  g_bodies_run.store(0);
  const auto start = SteadyClock::now();
  const int status =
      runner::app::run_main_tuned(table, args, world, runner::app::RunTuning{creators});
  const double seconds = seconds_since(start);
  const std::size_t expected = filter ? 0 : table.size();
  if (status != 0 || g_bodies_run.load() != expected || out.bytes() == 0 || err.bytes() != 0) {
    fail("runner run went wrong: status " + std::to_string(status) + ", " +
         std::to_string(g_bodies_run.load()) + " of " + std::to_string(expected) + " bodies ran, " +
         std::to_string(err.bytes()) + " bytes on standard error");
  }
  return seconds;
}

// --- the floor: bare threads with the runner's stack size --------------------

void* floor_thread(void* /*unused*/) {
  g_bodies_run.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

class StackAttr {
 public:
  explicit StackAttr(std::size_t stack_size) {
    if (::pthread_attr_init(&attr_) != 0 || ::pthread_attr_setstacksize(&attr_, stack_size) != 0) {
      fail("cannot set a thread stack of " + std::to_string(stack_size) + " bytes");
    }
  }
  ~StackAttr() { ::pthread_attr_destroy(&attr_); }
  StackAttr(const StackAttr&) = delete;
  StackAttr& operator=(const StackAttr&) = delete;
  const pthread_attr_t* get() const { return &attr_; }

 private:
  pthread_attr_t attr_{};
};

// Creates and joins `count` threads, `at_once` started before the first of
// them is joined. The engine's pthread_create wrapper is linked into this
// program too; on this thread, which captures nothing, it only passes the
// call on.
double floor_threads(std::size_t count, std::size_t at_once, std::size_t stack_size) {
  const StackAttr attr(stack_size);
  std::vector<pthread_t> batch(at_once);
  g_bodies_run.store(0);
  const auto start = SteadyClock::now();
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(at_once, count - done);
    for (std::size_t i = 0; i < n; ++i) {
      if (const int rc = ::pthread_create(&batch[i], attr.get(), floor_thread, nullptr); rc != 0) {
        fail(std::string("pthread_create: ") + std::strerror(rc));
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      ::pthread_join(batch[i], nullptr);
    }
    done += n;
  }
  const double seconds = seconds_since(start);
  if (g_bodies_run.load() != count) {
    fail("floor threads: " + std::to_string(g_bodies_run.load()) + " of " + std::to_string(count) +
         " ran");
  }
  return seconds;
}

// Creates and joins `count` threads from `creators` threads at once, each
// creating and joining its share one after another: thread creation as fast
// as the machine does it without one creator to serialise on.
double floor_parallel(std::size_t count, std::size_t creators, std::size_t stack_size) {
  const StackAttr attr(stack_size);
  g_bodies_run.store(0);
  std::atomic<std::size_t> next{0};
  const auto start = SteadyClock::now();
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < creators; ++i) {
    pool.emplace_back([&] {
      while (next.fetch_add(1, std::memory_order_relaxed) < count) {
        pthread_t thread{};
        if (const int rc = ::pthread_create(&thread, attr.get(), floor_thread, nullptr); rc != 0) {
          fail(std::string("pthread_create: ") + std::strerror(rc));
        }
        ::pthread_join(thread, nullptr);
      }
    });
  }
  for (std::thread& t : pool) {
    t.join();
  }
  const double seconds = seconds_since(start);
  if (g_bodies_run.load() != count) {
    fail("parallel floor: " + std::to_string(g_bodies_run.load()) + " of " + std::to_string(count) +
         " ran");
  }
  return seconds;
}

// --- repetition -------------------------------------------------------------

struct Samples {
  std::vector<double> values;

  double median() const { return bench::median(values); }
  double best() const { return *std::min_element(values.begin(), values.end()); }
};

// Runs every measure once per round, in order, after one discarded warm-up
// round. The machine may be shared: interleaving puts a figure and the figure
// it is compared with under the same load, and the per-round ratios below
// show how far that load moved.
std::vector<Samples> in_rounds(int rounds, const std::vector<std::function<double()>>& measures) {
  std::vector<Samples> samples(measures.size());
  for (int round = -1; round < rounds; ++round) {
    for (std::size_t i = 0; i < measures.size(); ++i) {
      const double seconds = measures[i]();
      if (round >= 0) {
        samples[i].values.push_back(seconds);
      }
    }
  }
  return samples;
}

// a / b per round: the median and the range.
struct RoundRatios {
  double median, low, high;
};
RoundRatios round_ratios(const Samples& a, const Samples& b) {
  Samples ratios;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    ratios.values.push_back(a.values[i] / b.values[i]);
  }
  return {ratios.median(), ratios.best(),
          *std::max_element(ratios.values.begin(), ratios.values.end())};
}

// The best the machine does with the CPU workload on `threads` threads: a
// pool of bare threads taking the units from one counter, with no thread
// per unit.
double spin_pool(std::size_t units, std::size_t threads) {
  std::atomic<std::size_t> next{0};
  g_bodies_run.store(0);
  const auto start = SteadyClock::now();
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < threads; ++i) {
    pool.emplace_back([&next, units] {
      while (next.fetch_add(1, std::memory_order_relaxed) < units) {
        spin_check();
      }
    });
  }
  for (std::thread& t : pool) {
    t.join();
  }
  const double seconds = seconds_since(start);
  if (g_bodies_run.load() != units) {
    fail("spin pool ran " + std::to_string(g_bodies_run.load()) + " of " + std::to_string(units));
  }
  return seconds;
}

// --- child processes: GoogleTest's runner, and peak memory -----------------

struct ChildRequest {
  std::string runner;    // "ours" or "gtest"
  std::string workload;  // "trivial" or "spin"
  std::size_t count = 0;
  std::size_t threads = 1;
  bool match_none = false;  // a filter that selects nothing: the baseline run
  // GoogleTest's own sharding: shard `shard_index` of `total_shards` (0: none).
  std::size_t total_shards = 0;
  std::size_t shard_index = 0;
};

struct ChildReport {
  double seconds = 0;  // time in the runner's entry, not process start-up
  std::uint64_t ran = 0;
  std::uint64_t peak_rss_kib = 0;  // the child's VmHWM after its run
};

std::uint64_t parse_u64(std::string_view text, std::string_view what) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    fail("bad " + std::string(what) + ": \"" + std::string(text) + "\"");
  }
  return value;
}

std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      const std::size_t first = line.find_first_of("0123456789");
      const std::size_t last = line.find_first_not_of("0123456789", first);
      return parse_u64(std::string_view(line).substr(first, last - first), "VmHWM");
    }
  }
  fail("no VmHWM in /proc/self/status");
}

// Runs this program again as a child (standard output to /dev/null) and
// reads the figures it writes to descriptor 3. A fresh process keeps each
// runner's heap and peak memory apart from the other's and from this one's.
struct RunningChild {
  pid_t pid = 0;
  int read_fd = -1;
};

RunningChild start_child(const ChildRequest& request) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    fail("cannot read /proc/self/exe");
  }
  self[length] = '\0';

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    fail(std::string("pipe2: ") + std::strerror(errno));
  }
  // Keep both ends clear of descriptor 3, so that the dup2 below always
  // makes a new descriptor without close-on-exec.
  const int read_fd = ::fcntl(pipe_fds[0], F_DUPFD_CLOEXEC, 10);
  const int write_fd = ::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  if (read_fd < 0 || write_fd < 0) {
    fail(std::string("fcntl: ") + std::strerror(errno));
  }

  std::vector<std::string> args{self,
                                "--child",
                                request.runner,
                                request.workload,
                                std::to_string(request.count),
                                std::to_string(request.threads),
                                std::to_string(g_spin_iterations),
                                request.match_none ? "none" : "all"};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, write_fd, kReportFd);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    env_text.emplace_back(*entry);
  }
  if (request.total_shards != 0) {
    env_text.push_back("GTEST_TOTAL_SHARDS=" + std::to_string(request.total_shards));
    env_text.push_back("GTEST_SHARD_INDEX=" + std::to_string(request.shard_index));
  }
  std::vector<char*> envp;
  for (std::string& entry : env_text) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(write_fd);
  if (spawned != 0) {
    fail(std::string("posix_spawn: ") + std::strerror(spawned));
  }
  return {pid, read_fd};
}

ChildReport finish_child(const RunningChild& child, const ChildRequest& request) {
  const int read_fd = child.read_fd;
  const pid_t pid = child.pid;

  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(read_fd);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
    fail("child " + request.runner + " " + request.workload + " ended with wait status " +
         std::to_string(wait_status));
  }

  // "{nanoseconds} {ran} {peak kib}\n"
  std::vector<std::uint64_t> fields;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(" \n");
    fields.push_back(parse_u64(rest.substr(0, end), "child figure"));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  if (fields.size() != 3) {
    fail("child wrote \"" + text + "\"");
  }
  const std::uint64_t expected = request.match_none ? 0 : request.count;
  if (request.total_shards == 0 && fields[1] != expected) {
    fail("child " + request.runner + " ran " + std::to_string(fields[1]) + " of " +
         std::to_string(expected) + " bodies");
  }
  return {static_cast<double>(fields[0]) * 1e-9, fields[1], fields[2]};
}

ChildReport run_child(const ChildRequest& request) {
  return finish_child(start_child(request), request);
}

// Wall seconds from starting `shards` GoogleTest processes, one shard of the
// workload each, to the last one's end: process start-up included.
double gtest_shards_wall(const std::string& workload, std::size_t count, std::size_t shards) {
  const auto start = SteadyClock::now();
  std::vector<std::pair<RunningChild, ChildRequest>> children;
  for (std::size_t i = 0; i < shards; ++i) {
    ChildRequest request{"gtest", workload, count, 1, false, shards, i};
    children.emplace_back(start_child(request), request);
  }
  std::uint64_t ran = 0;
  for (const auto& [child, request] : children) {
    ran += finish_child(child, request).ran;
  }
  const double seconds = seconds_since(start);
  if (ran != count) {
    fail("gtest shards ran " + std::to_string(ran) + " of " + std::to_string(count));
  }
  return seconds;
}

// The same wall time for one process of ours running the workload on
// `threads` threads.
double ours_process_wall(const std::string& workload, std::size_t count, std::size_t threads) {
  const auto start = SteadyClock::now();
  (void)run_child({"ours", workload, count, threads, false});
  return seconds_since(start);
}

class TrivialTest : public testing::Test {
 public:
  void TestBody() override { trivial_check(); }
};

class SpinTest : public testing::Test {
 public:
  void TestBody() override { spin_check(); }
};

// The seconds RUN_ALL_TESTS takes over `count` registered tests.
double run_gtest(const std::string& workload, std::size_t count, bool match_none) {
  const bool trivial = workload == "trivial";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = GeneratedTable::padded_name(trivial ? "trivial_" : "spin_", i);
    if (trivial) {
      testing::RegisterTest("bench", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            []() -> TrivialTest* { return new TrivialTest; });
    } else {
      testing::RegisterTest("bench", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            []() -> SpinTest* { return new SpinTest; });
    }
  }
  std::vector<std::string> args{"engine_ratio_bench"};
  if (match_none) {
    args.push_back("--gtest_filter=" + std::string(kNoMatch));
  }
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  testing::InitGoogleTest(&argc, argv.data());
  g_bodies_run.store(0);
  const auto start = SteadyClock::now();
  const int status = RUN_ALL_TESTS();
  const double seconds = seconds_since(start);
  if (status != 0) {
    fail("RUN_ALL_TESTS returned " + std::to_string(status));
  }
  return seconds;
}

// argv: program "--child" runner workload count threads spin-iterations all|none
int child_main(std::span<char*> argv) {
  if (argv.size() != 8) {
    fail("child: wrong arguments");
  }
  const std::string runner_name = argv[2];
  const std::string workload = argv[3];
  const std::size_t count = parse_u64(argv[4], "count");
  const std::size_t threads = parse_u64(argv[5], "threads");
  g_spin_iterations = parse_u64(argv[6], "spin iterations");
  const bool match_none = std::string_view(argv[7]) == "none";
  if (workload != "trivial" && workload != "spin") {
    fail("child: unknown workload " + workload);
  }

  double seconds = 0;
  if (runner_name == "ours") {
    const GeneratedTable table(workload == "trivial" ? "bench::trivial_" : "bench::spin_", count,
                               workload == "trivial" ? trivial_check : spin_check);
    seconds = run_runner(table.entries(), threads,
                         match_none ? std::optional<std::string_view>(kNoMatch) : std::nullopt);
  } else if (runner_name == "gtest") {
    seconds = run_gtest(workload, count, match_none);
  } else {
    fail("child: unknown runner " + runner_name);
  }
  const std::string report = std::to_string(static_cast<std::uint64_t>(seconds * 1e9)) + " " +
                             std::to_string(g_bodies_run.load()) + " " +
                             std::to_string(peak_rss_kib()) + "\n";
  if (::write(kReportFd, report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
    fail("child: cannot write its figures");
  }
  return 0;
}

// --- the report -------------------------------------------------------------

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

double ms(double seconds) {
  return seconds * 1e3;
}

double us_per(double seconds, std::size_t count) {
  return seconds * 1e6 / static_cast<double>(count);
}

// The lowest peak of `rounds` fresh children (no warm-up: each is a new process).
std::uint64_t lowest_peak_kib(int rounds, const ChildRequest& request) {
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  for (int i = 0; i < rounds; ++i) {
    lowest = std::min(lowest, run_child(request).peak_rss_kib);
  }
  return lowest;
}

double bytes_per(std::uint64_t full_kib, std::uint64_t empty_kib, std::size_t count) {
  const double difference = static_cast<double>(full_kib) - static_cast<double>(empty_kib);
  return difference * 1024.0 / static_cast<double>(count);
}

// The first field of /proc/loadavg: runnable threads over the last minute,
// which on a shared machine says how much the figures had to compete.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "unknown" : first;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv, static_cast<std::size_t>(argc));
  if (args.size() >= 2 && std::string_view(args[1]) == "--child") {
    return child_main(args);
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: engine_ratio_bench (takes no arguments)\n");
    return 2;
  }

  const runner::MapEnv no_env;
  const std::size_t stack_size = runner::engine::stack_size_setting(no_env.get("QUOR_MIN_STACK"));
  const unsigned hardware = std::thread::hardware_concurrency();
  const std::size_t cores = runner::options::available_processors().value_or(hardware);
  if (cores == 0) {
    fail("cannot tell the number of cores");
  }
  const auto bench_start = SteadyClock::now();
  std::printf(
      "engine_ratio_bench: %zu cores available (affinity and CPU quota), %u hardware "
      "threads; check stack %zu bytes; load average %s at start\n",
      cores, hardware, stack_size, load_average().c_str());
  std::printf(
      "times: median of %d interleaved rounds after a warm-up round (CPU workload: best "
      "of %d); ratio: median of the per-round ratios, with their range; peak memory: "
      "lowest of %d fresh child processes\n\n",
      kFastRounds, kSlowRounds, kSlowRounds);

  // 1. Trivial checks against bare thread creation, and GoogleTest's runner
  //    on the same checks.
  const GeneratedTable trivial("bench::trivial_", kTrivialCount, trivial_check);
  const std::vector<Samples> t = in_rounds(
      kFastRounds, {[&] { return floor_threads(kTrivialCount, 1, stack_size); },
                    [&] { return run_runner(trivial.entries(), 1, std::nullopt); },
                    [&] { return floor_threads(kTrivialCount, cores, stack_size); },
                    [&] { return run_runner(trivial.entries(), cores, std::nullopt); },
                    [] {
                      return run_child({"gtest", "trivial", kTrivialCount, 1, false}).seconds;
                    }});
  const Samples &floor_1 = t[0], &ours_1 = t[1], &floor_n = t[2], &ours_n = t[3], &gtest = t[4];
  std::printf(
      "1. %zu trivial checks against creating and joining %zu threads of %zu bytes of "
      "stack, one after another and N at a time (goal: ratio <= 1.50)\n",
      kTrivialCount, kTrivialCount, stack_size);
  std::printf("   %-4s %10s %10s %13s %13s %7s %13s  %s\n", "N", "floor ms", "runner ms",
              "floor us/thr", "runner us/chk", "ratio", "round ratios", "goal");
  const struct {
    std::size_t n;
    const Samples &floor, &ours;
  } trivial_rows[] = {{1, floor_1, ours_1}, {cores, floor_n, ours_n}};
  for (const auto& row : trivial_rows) {
    const RoundRatios ratio = round_ratios(row.ours, row.floor);
    std::printf("   %-4zu %10.1f %10.1f %13.2f %13.2f %7.2f %6.2f-%-6.2f  %s\n", row.n,
                ms(row.floor.median()), ms(row.ours.median()),
                us_per(row.floor.median(), kTrivialCount), us_per(row.ours.median(), kTrivialCount),
                ratio.median, ratio.low, ratio.high, verdict(ratio.median <= 1.5));
  }

  // 1b. At 16 checks at once, against 16 bare creators: the runner with 1,
  //     2, 4 and 8 creator threads, and with its own rule.
  constexpr std::size_t kWide = 16;
  const std::size_t creator_counts[] = {1, 2, 4, 8};
  std::vector<std::function<double()>> wide = {
      [&] { return floor_parallel(kTrivialCount, kWide, stack_size); },
      [&] { return run_runner(trivial.entries(), kWide, std::nullopt); }};
  for (const std::size_t k : creator_counts) {
    wide.emplace_back([&, k] { return run_runner(trivial.entries(), kWide, std::nullopt, k); });
  }
  const std::vector<Samples> w = in_rounds(kFastRounds, wide);
  std::printf(
      "\n1b. %zu trivial checks at --test-threads %zu against %zu bare creators each creating "
      "and joining threads one after another (goal: ratio <= 1.30)\n",
      kTrivialCount, kWide, kWide);
  std::printf("   %-16s %10s %13s %7s %13s  %s\n", "creators", "ms", "us/chk", "ratio",
              "round ratios", "goal");
  std::printf("   %-16s %10.1f %13.2f\n", "floor (16 bare)", ms(w[0].median()),
              us_per(w[0].median(), kTrivialCount));
  for (std::size_t i = 1; i < w.size(); ++i) {
    const std::string label = i == 1 ? "runner (rule " +
                                           std::to_string(runner::engine::creator_count(
                                               kWide, std::thread::hardware_concurrency())) +
                                           ")"
                                     : "runner " + std::to_string(creator_counts[i - 2]);
    const RoundRatios ratio = round_ratios(w[i], w[0]);
    std::printf("   %-16s %10.1f %13.2f %7.2f %6.2f-%-6.2f  %s\n", label.c_str(), ms(w[i].median()),
                us_per(w[i].median(), kTrivialCount), ratio.median, ratio.low, ratio.high,
                verdict(ratio.median <= 1.3));
  }

  // 2. CPU-bound checks: the speed-up from N = 1 to N = cores, beside what
  //    the machine gives a pool of bare threads on the same work.
  g_spin_iterations = calibrate_spin(kSpinTarget);
  const GeneratedTable spinning("bench::spin_", kSpinCount, spin_check);
  const std::vector<Samples> c =
      in_rounds(kSlowRounds, {[&] { return run_runner(spinning.entries(), 1, std::nullopt); },
                              [&] { return run_runner(spinning.entries(), cores, std::nullopt); },
                              [] { return spin_pool(kSpinCount, 1); },
                              [&] { return spin_pool(kSpinCount, cores); },
                              [] {
                                return run_child({"gtest", "spin", kSpinCount, 1, false}).seconds;
                              }});
  const Samples &spin_1 = c[0], &spin_n = c[1], &pool_1 = c[2], &pool_n = c[3], &gtest_spin = c[4];
  const double speed_up = spin_1.best() / spin_n.best();
  const RoundRatios speed_up_rounds = round_ratios(spin_1, spin_n);
  const double speed_up_goal = 0.8 * static_cast<double>(cores);
  std::printf("\n2. %zu checks of CPU work (%llu spin iterations: %.3f ms per check at N=1)\n",
              kSpinCount, static_cast<unsigned long long>(g_spin_iterations),
              us_per(spin_1.best(), kSpinCount) / 1e3);
  std::printf(
      "   runner  N=1: %8.1f ms   N=%zu: %7.1f ms   speed-up %5.2fx (rounds %.2f-%.2f)  "
      "goal >= %.2fx (0.8 x %zu cores)  %s\n",
      ms(spin_1.best()), cores, ms(spin_n.best()), speed_up, speed_up_rounds.low,
      speed_up_rounds.high, speed_up_goal, cores, verdict(speed_up >= speed_up_goal));
  std::printf(
      "   machine N=1: %8.1f ms   N=%zu: %7.1f ms   speed-up %5.2fx  (a pool of bare "
      "threads sharing the same %zu units)\n",
      ms(pool_1.best()), cores, ms(pool_n.best()), pool_1.best() / pool_n.best(), kSpinCount);

  // 2b. The CPU workload against 16 GoogleTest shard processes, each process
  //     timed from its start to its end.
  const std::vector<Samples> shards =
      in_rounds(kSlowRounds, {[] { return gtest_shards_wall("spin", kSpinCount, 16); },
                              [] { return ours_process_wall("spin", kSpinCount, 16); }});
  const RoundRatios shard_ratio = round_ratios(shards[1], shards[0]);
  std::printf(
      "\n2b. %zu checks of CPU work, whole processes: 16 GoogleTest shard processes %.1f ms, "
      "ours at --test-threads 16 %.1f ms, ratio %.2f (rounds %.2f-%.2f)  goal <= 1.00  %s\n",
      kSpinCount, ms(shards[0].best()), ms(shards[1].best()), shard_ratio.median, shard_ratio.low,
      shard_ratio.high, verdict(shards[1].best() <= shards[0].best()));

  // 3. Our wall time over GoogleTest's, from the rounds above.
  std::printf(
      "\n3. GoogleTest's runner on the same workloads, in a child process (it runs tests "
      "serially; ours runs N at a time)\n");
  std::printf("   %-20s %10s %12s %10s %12s %12s\n", "workload", "gtest ms", "ours N=1 ms",
              "N=1/gtest", "ours N=all ms", "N=all/gtest");
  const struct {
    const char* name;
    double gtest, ours_1, ours_n;
  } gtest_rows[] = {{"10,000 trivial", gtest.median(), ours_1.median(), ours_n.median()},
                    {"2,000 x 1 ms CPU", gtest_spin.best(), spin_1.best(), spin_n.best()}};
  for (const auto& row : gtest_rows) {
    std::printf("   %-20s %10.1f %12.1f %10.2f %12.1f %12.2f\n", row.name, ms(row.gtest),
                ms(row.ours_1), row.ours_1 / row.gtest, ms(row.ours_n), row.ours_n / row.gtest);
  }
  std::printf("   (N=all is %zu threads; GoogleTest ran serially)\n", cores);

  // 4. Peak memory of 100,000 trivial checks beyond an empty run of the same table.
  const std::uint64_t ours_full =
      lowest_peak_kib(kSlowRounds, {"ours", "trivial", kMemoryCount, cores, false});
  const std::uint64_t ours_empty =
      lowest_peak_kib(kSlowRounds, {"ours", "trivial", kMemoryCount, cores, true});
  const std::uint64_t gtest_full =
      lowest_peak_kib(kSlowRounds, {"gtest", "trivial", kMemoryCount, 1, false});
  const std::uint64_t gtest_empty =
      lowest_peak_kib(kSlowRounds, {"gtest", "trivial", kMemoryCount, 1, true});
  std::printf(
      "\n4. peak RSS (VmHWM of a child) for %zu trivial checks; baseline: the same "
      "table with a filter that selects none\n",
      kMemoryCount);
  std::printf("   %-16s %12s %12s %16s\n", "runner", "empty KiB", "all KiB", "bytes per check");
  const std::string ours_label = "ours (N=" + std::to_string(cores) + ")";
  const struct {
    const char* name;
    std::uint64_t empty, full;
  } memory_rows[] = {{ours_label.c_str(), ours_empty, ours_full},
                     {"gtest (serial)", gtest_empty, gtest_full}};
  for (const auto& row : memory_rows) {
    std::printf(
        "   %-16s %12llu %12llu %16.1f\n", row.name, static_cast<unsigned long long>(row.empty),
        static_cast<unsigned long long>(row.full), bytes_per(row.full, row.empty, kMemoryCount));
  }

  std::printf("\nload average %s at the end; %.0f s in all\n", load_average().c_str(),
              seconds_since(bench_start));
  return 0;
}
