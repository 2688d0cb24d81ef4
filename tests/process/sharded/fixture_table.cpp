// A large generated table of checks for runs spread over processes and
// machines: FIXTURE_COUNT checks named "table::check_NNNN", each spending
// FIXTURE_CPU_US microseconds of CPU time, every FIXTURE_FAIL_EVERY-th one
// (from the seventh on) failing; 0 means none fail. Every FIXTURE_SLOW_EVERY-th
// one (from the first on) sleeps FIXTURE_SLOW_US microseconds more: a
// skewed table for shards balanced by times. With FIXTURE_HANG, the check of
// that number prints a line and never ends (a test runner's timeout then
// ends the shard).
#include <time.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "runner/failure.hpp"
#include "runner/run_main.hpp"

#ifndef FIXTURE_COUNT
#define FIXTURE_COUNT 240
#endif
#ifndef FIXTURE_CPU_US
#define FIXTURE_CPU_US 0
#endif
#ifndef FIXTURE_FAIL_EVERY
#define FIXTURE_FAIL_EVERY 50
#endif
#ifndef FIXTURE_SLOW_EVERY
#define FIXTURE_SLOW_EVERY 0
#endif
#ifndef FIXTURE_SLOW_US
#define FIXTURE_SLOW_US 0
#endif
#ifndef FIXTURE_HANG
#define FIXTURE_HANG (-1)
#endif

namespace {

constexpr std::size_t kCount = FIXTURE_COUNT;
constexpr long kCpuMicros = FIXTURE_CPU_US;
constexpr std::size_t kFailEvery = FIXTURE_FAIL_EVERY;
constexpr std::size_t kSlowEvery = FIXTURE_SLOW_EVERY;
constexpr long kSlowMicros = FIXTURE_SLOW_US;
constexpr long kHang = FIXTURE_HANG;
static_assert(kCount <= 10000, "names have four digits");

constexpr std::string_view kPrefix = "table::check_";
constexpr std::size_t kNameLength = kPrefix.size() + 4;

struct Names {
  std::array<std::array<char, kNameLength>, kCount> text{};
};

constexpr Names make_names() {
  Names names;
  for (std::size_t i = 0; i < kCount; ++i) {
    auto& name = names.text[i];
    for (std::size_t k = 0; k < kPrefix.size(); ++k) {
      name[k] = kPrefix[k];
    }
    std::size_t n = i;
    for (std::size_t k = kNameLength; k > kPrefix.size(); --k) {
      name[k - 1] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
  }
  return names;
}

constexpr Names kNames = make_names();

constexpr bool fails(std::size_t i) {
  return kFailEvery != 0 && i % kFailEvery == 7 % kFailEvery;
}

constexpr bool slow(std::size_t i) {
  return kSlowEvery != 0 && i % kSlowEvery == 0;
}

long thread_cpu_micros() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1'000'000L + now.tv_nsec / 1000;
}

// Spins until the calling thread has used `micros` of CPU time, so the
// figure holds however busy the machine is.
void spend_cpu(long micros) {
  const long until = thread_cpu_micros() + micros;
  volatile unsigned sink = 0;
  while (thread_cpu_micros() < until) {
    for (unsigned k = 0; k < 1000; ++k) {
      sink = sink + k;
    }
  }
}

template <std::size_t I>
void body() {
  if (kCpuMicros > 0) {
    spend_cpu(kCpuMicros);
  }
  if constexpr (slow(I)) {
    // Wall time, not CPU: the shards' times then hold on a loaded machine.
    const timespec pause{kSlowMicros / 1'000'000, kSlowMicros % 1'000'000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  if constexpr (fails(I)) {
    runner::fail_check("check " + std::to_string(I) + " fails by design");
  }
  if constexpr (static_cast<long>(I) == kHang) {
    std::printf("check %zu hangs by design\n", I);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

template <std::size_t I>
constexpr runner::CheckEntry entry() {
  runner::CheckEntry e;
  e.desc.name = std::string_view(kNames.text[I].data(), kNameLength);
  e.desc.source_path = "tests/process/sharded/fixture_table.cpp";
  e.check = &body<I>;
  return e;
}

template <std::size_t... I>
constexpr std::array<runner::CheckEntry, kCount> make_table(std::index_sequence<I...>) {
  return {entry<I>()...};
}

constexpr std::array<runner::CheckEntry, kCount> kTable =
    make_table(std::make_index_sequence<kCount>());

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const int status = runner::run_main(kTable, argc, argv);
  std::fflush(nullptr);
  std::_Exit(status);
}
