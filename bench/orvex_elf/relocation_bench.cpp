// apply_relocation per relocation type, measured in the same run as a plain
// memcpy store of 2, 4 and 8 bytes into the same image (the floor). Both loops
// hide their inputs with DoNotOptimize and end with ClobberMemory, so each
// pays for one real store per iteration. The closing table divides each
// type's time by the floor of its field width.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/fastest_runs.hpp"
#include "orvex_elf/orvex_elf.hpp"

namespace {

constexpr std::uint64_t kOffset = 4;

struct TypeCase {
  std::uint32_t type;
  std::uint64_t value;
  std::uint32_t image_base;
  int floor_width;  // the store width the type is measured against
};

// A representable value for each known type. Types 0 and 1 store fewer than
// two bytes and are set against the narrowest floor.
const TypeCase kTypes[] = {
    {0, 0, 0, 2},
    {1, 0xFF, 0, 2},
    {2, 0xFFFF, 0, 2},
    {3, 0xABCDE, 0, 4},
    {4, 0xDEADBEEF, 0, 4},
    {5, 0x0102030405060708, 0, 8},
    {6, 0x50000, 0x4C000, 2},
    {7, 0xFFFFC, 0, 4},
    {8, 0x50120, 0, 4},
    {9, 0x50000, 0x4C000, 4},
    {14, 0x7FFF8, 0, 2},
    {15, 0xFFFF0, 0, 2},
    {16, 0x1FFFE0, 0, 2},
    {17, 0x1FFFFF, 0, 4},
};

std::string apply_name(std::uint32_t type) {
  return "apply/type:" + std::to_string(type);
}
std::string floor_name(int width) {
  return "floor/memcpy:" + std::to_string(width);
}

void apply(benchmark::State& state, TypeCase c) {
  std::array<std::uint8_t, 16> image{};
  std::uint8_t* data = image.data();
  benchmark::DoNotOptimize(data);
  std::uint64_t offset = kOffset;
  std::uint32_t type = c.type;
  std::uint64_t value = c.value;
  std::uint32_t image_base = c.image_base;
  for (auto _ : state) {
    benchmark::DoNotOptimize(offset);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(image_base);
    bool ok = orvex_elf::apply_relocation({data, image.size()}, offset, type, value, image_base)
                  .has_value();
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  if (!orvex_elf::apply_relocation(image, offset, type, value, image_base).has_value()) {
    state.SkipWithError("the relocation failed");
  }
}

template <std::size_t Width>
void floor_store(benchmark::State& state) {
  std::array<std::uint8_t, 16> image{};
  std::uint8_t* data = image.data();
  benchmark::DoNotOptimize(data);
  std::uint64_t offset = kOffset;
  std::uint64_t value = 0x0102030405060708;
  for (auto _ : state) {
    benchmark::DoNotOptimize(offset);
    benchmark::DoNotOptimize(value);
    std::memcpy(data + offset, &value, Width);
    benchmark::ClobberMemory();
  }
}

// The console report, then one line per type: its time, its floor's time and
// the ratio of the two. The fastest repetition of each benchmark is kept.
class RatioReporter : public bench::FastestRunReporter {
 public:
  void print_ratios() const {
    std::printf("\n%-14s %10s %-16s %10s %7s\n", "type", "ns/call", "floor", "ns/store", "ratio");
    for (const TypeCase& c : kTypes) {
      const std::optional<double> apply_ns = fastest(apply_name(c.type));
      const std::optional<double> floor_ns = fastest(floor_name(c.floor_width));
      if (!apply_ns || !floor_ns) {
        continue;
      }
      std::printf("%-14s %10.3f %-16s %10.3f %7.2f\n", apply_name(c.type).c_str(), *apply_ns,
                  floor_name(c.floor_width).c_str(), *floor_ns, *apply_ns / *floor_ns);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(floor_name(2).c_str(), floor_store<2>)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark(floor_name(4).c_str(), floor_store<4>)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark(floor_name(8).c_str(), floor_store<8>)->Unit(benchmark::kNanosecond);
  for (const TypeCase& c : kTypes) {
    benchmark::RegisterBenchmark(apply_name(c.type).c_str(), apply, c)
        ->Unit(benchmark::kNanosecond);
  }
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter, [&] { reporter.print_ratios(); });
}
