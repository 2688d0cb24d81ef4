// Streams of relocations as a linker applies them: every relocation patches
// its own 8-byte slot of one image, in offset order, with a representable
// value drawn at random. Each stream is one type, or all known types mixed at
// random. Three loops walk the same stream in the same run:
//   floor  - a plain store of the field's width (no tests, no encoding);
//   single - apply_relocation once per relocation, testing each result;
//   bulk   - apply_relocations once over the whole stream.
// Streams come small (in cache) and large (millions of relocations over a
// 16 MiB image). The closing table gives ns per relocation and the ratio of
// each loop to the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/common/fastest_runs.hpp"
#include "orvex_elf/orvex_elf.hpp"
#include "tests/orvex_elf/relocation_values.hpp"

namespace {

using Row = orvex_elf::Relocation;

constexpr std::uint32_t kBase = 0x4C000;
constexpr std::uint64_t kSlot = 8;
// Stands for "every known type, mixed at random" in a stream's description.
constexpr std::uint32_t kMixed = UINT32_MAX;

// The bytes each type's field covers; 0 for type 0.
constexpr unsigned field_width(std::uint32_t type) {
  switch (type) {
  case 0:
    return 0;
  case 1:
    return 1;
  case 2:
  case 6:
  case 14:
  case 15:
  case 16:
    return 2;
  case 5:
    return 8;
  default:
    return 4;
  }
}

struct Stream {
  std::vector<std::uint8_t> image;
  std::vector<Row> rows;
};

Stream make_stream(std::uint32_t type, std::size_t count) {
  std::mt19937_64 random(0x5EED + type);
  Stream s;
  s.image.assign(count * kSlot, 0);
  s.rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t t =
        type == kMixed
            ? orvex_elf_test::kKnownTypes[random() % std::size(orvex_elf_test::kKnownTypes)]
            : type;
    s.rows.push_back({i * kSlot, orvex_elf_test::representable(t, kBase, random()), t, kBase});
  }
  return s;
}

std::string stream_name(std::uint32_t type, std::size_t count) {
  return (type == kMixed ? std::string("mixed") : "type:" + std::to_string(type)) + "/" +
         std::to_string(count);
}

template <unsigned Width>
void store_rows(std::uint8_t* image, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    std::memcpy(image + r.offset, &r.value, Width);
  }
}

// The floor of a mixed stream stores each field at its own width.
void store_rows_mixed(std::uint8_t* image, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    switch (field_width(r.type)) {
    case 1:
      std::memcpy(image + r.offset, &r.value, 1);
      break;
    case 2:
      std::memcpy(image + r.offset, &r.value, 2);
      break;
    case 4:
      std::memcpy(image + r.offset, &r.value, 4);
      break;
    case 8:
      std::memcpy(image + r.offset, &r.value, 8);
      break;
    default:
      break;
    }
  }
}

// Per-type streams store at their type's width; type 0, which stores
// nothing, is set against the narrowest store.
void store_stream(std::uint32_t type, std::uint8_t* image, const std::vector<Row>& rows) {
  if (type == kMixed) {
    store_rows_mixed(image, rows);
    return;
  }
  switch (field_width(type)) {
  case 2:
    store_rows<2>(image, rows);
    break;
  case 4:
    store_rows<4>(image, rows);
    break;
  case 8:
    store_rows<8>(image, rows);
    break;
  default:
    store_rows<1>(image, rows);
    break;
  }
}

void floor_loop(benchmark::State& state, std::uint32_t type, std::size_t count) {
  Stream s = make_stream(type, count);
  std::uint8_t* image = s.image.data();
  benchmark::DoNotOptimize(image);
  for (auto _ : state) {
    store_stream(type, image, s.rows);
    benchmark::ClobberMemory();
  }
}

void single_loop(benchmark::State& state, std::uint32_t type, std::size_t count) {
  Stream s = make_stream(type, count);
  std::span<std::uint8_t> image = s.image;
  for (auto _ : state) {
    for (const Row& r : s.rows) {
      if (!orvex_elf::apply_relocation(image, r.offset, r.type, r.value, r.image_base)
               .has_value()) {
        state.SkipWithError("a relocation failed");
        return;
      }
    }
    benchmark::ClobberMemory();
  }
}

void bulk_loop(benchmark::State& state, std::uint32_t type, std::size_t count) {
  Stream s = make_stream(type, count);
  for (auto _ : state) {
    const orvex_elf::RelocationsResult done = orvex_elf::apply_relocations(s.image, s.rows);
    if (!done.result.has_value()) {
      state.SkipWithError("a relocation failed");
      return;
    }
    benchmark::ClobberMemory();
  }
}

// Prints per stream the ns per relocation of each loop and its ratio to the
// floor, from the fastest repetition of each.
class RatioReporter : public bench::FastestRunReporter {
 public:
  void print_ratios(const std::vector<std::pair<std::string, std::size_t>>& streams) const {
    std::printf("\n%-16s %9s %9s %9s %9s %9s\n", "ns/relocation", "floor", "single", "bulk",
                "single/fl", "bulk/fl");
    for (const auto& [name, count] : streams) {
      const auto per_relocation = [&, &name = name, count = count](const char* loop) {
        return fastest(std::string(loop) + "/" + name).value_or(0) / static_cast<double>(count);
      };
      const double floor = per_relocation("floor");
      const double single = per_relocation("single");
      const double bulk = per_relocation("bulk");
      std::printf("%-16s %9.3f %9.3f %9.3f %9.2f %9.2f\n", name.c_str(), floor, single, bulk,
                  single / floor, bulk / floor);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // In cache, and two million relocations over a 16 MiB image.
  const std::size_t kCounts[] = {4096, std::size_t{1} << 21};
  std::vector<std::pair<std::string, std::size_t>> streams;
  for (const std::size_t count : kCounts) {
    std::vector<std::uint32_t> types = {kMixed};
    types.insert(types.end(), std::begin(orvex_elf_test::kKnownTypes),
                 std::end(orvex_elf_test::kKnownTypes));
    for (const std::uint32_t type : types) {
      const std::string name = stream_name(type, count);
      streams.emplace_back(name, count);
      benchmark::RegisterBenchmark(("floor/" + name).c_str(), floor_loop, type, count)
          ->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark(("single/" + name).c_str(), single_loop, type, count)
          ->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark(("bulk/" + name).c_str(), bulk_loop, type, count)
          ->Unit(benchmark::kNanosecond);
    }
  }
  RatioReporter reporter;
  return bench::run_benchmarks(argc, argv, reporter, [&] { reporter.print_ratios(streams); });
}
