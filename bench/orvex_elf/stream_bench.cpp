// Streams of relocations as a linker applies them: every relocation patches
// its own 8-byte slot of one image, in offset order, with a representable
// value drawn at random. Each stream is one type, or all known types mixed at
// random. Three loops walk the same stream in the same run:
//   floor  - a plain store of the field's width (no tests, no encoding);
//   single - apply_relocation once per relocation, testing each result.
// Streams come small (in cache) and large (millions of relocations over a
// 16 MiB image). The closing table gives ns per relocation and the ratio of
// each loop to the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orvex_elf/orvex_elf.hpp"

namespace {

struct Row {
  std::uint64_t offset;
  std::uint64_t value;
  std::uint32_t type;
  std::uint32_t image_base;
};

constexpr std::uint32_t kBase = 0x4C000;
constexpr std::uint64_t kSlot = 8;
constexpr std::uint32_t kKnownTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17};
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

// A value that `type` represents, drawn from its whole range.
std::uint64_t representable(std::uint32_t type, std::mt19937_64& random) {
  const std::uint64_t r = random();
  switch (type) {
  case 1:
    return r & 0xFF;
  case 2:
    return r & 0xFFFF;
  case 3:
    return r & 0xFFFFF;
  case 4:
    return r & 0xFFFFFFFF;
  case 6:
  case 9:
    return kBase + 4 * (r & 0xFFFF);
  case 7:
    return 4 * (r & 0x3FFFF);
  case 8:
    return 4 * (r & 0x7FFFF);
  case 14:
    return 8 * (r & 0xFFFF);
  case 15:
    return 16 * (r & 0xFFFF);
  case 16:
    return 32 * (r & 0xFFFF);
  case 17:
    return r & 0x1FFFFF;
  default:
    return r;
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
    const std::uint32_t t = type == kMixed ? kKnownTypes[random() % std::size(kKnownTypes)] : type;
    s.rows.push_back({i * kSlot, representable(t, random), t, kBase});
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

void floor_loop(benchmark::State& state, std::uint32_t type, std::size_t count) {
  Stream s = make_stream(type, count);
  std::uint8_t* image = s.image.data();
  benchmark::DoNotOptimize(image);
  for (auto _ : state) {
    switch (type == kMixed ? 3 : field_width(type)) {
    case 0:  // type 0 stores nothing: set against the narrowest store
    case 1:
      store_rows<1>(image, s.rows);
      break;
    case 2:
      store_rows<2>(image, s.rows);
      break;
    case 4:
      store_rows<4>(image, s.rows);
      break;
    case 8:
      store_rows<8>(image, s.rows);
      break;
    default:
      store_rows_mixed(image, s.rows);
      break;
    }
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

constexpr const char* kLoops[] = {"floor", "single"};

// Keeps the fastest repetition of each benchmark, then prints per stream the
// ns per relocation of each loop and its ratio to the floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) {
        continue;
      }
      const double ns = run.GetAdjustedRealTime();
      auto [it, inserted] = best_.emplace(run.run_name.function_name, ns);
      if (!inserted && ns < it->second) {
        it->second = ns;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios(const std::vector<std::pair<std::string, std::size_t>>& streams) const {
    std::printf("\n%-16s", "ns/relocation");
    for (const char* loop : kLoops) {
      std::printf(" %9s", loop);
    }
    for (std::size_t i = 1; i < std::size(kLoops); ++i) {
      std::printf(" %9s", (std::string(kLoops[i]) + "/fl").c_str());
    }
    std::printf("\n");
    for (const auto& [name, count] : streams) {
      std::printf("%-16s", name.c_str());
      double floor = 0;
      for (const char* loop : kLoops) {
        const auto it = best_.find(std::string(loop) + "/" + name);
        const double ns = it == best_.end() ? 0 : it->second / static_cast<double>(count);
        if (floor == 0) {
          floor = ns;
        }
        std::printf(" %9.3f", ns);
      }
      for (std::size_t i = 1; i < std::size(kLoops); ++i) {
        const auto it = best_.find(std::string(kLoops[i]) + "/" + name);
        const double ns = it == best_.end() ? 0 : it->second / static_cast<double>(count);
        std::printf(" %9.2f", floor == 0 ? 0 : ns / floor);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  // In cache, and two million relocations over a 16 MiB image.
  const std::size_t kCounts[] = {4096, std::size_t{1} << 21};
  std::vector<std::pair<std::string, std::size_t>> streams;
  for (const std::size_t count : kCounts) {
    std::vector<std::uint32_t> types = {kMixed};
    types.insert(types.end(), std::begin(kKnownTypes), std::end(kKnownTypes));
    for (const std::uint32_t type : types) {
      const std::string name = stream_name(type, count);
      streams.emplace_back(name, count);
      benchmark::RegisterBenchmark(("floor/" + name).c_str(), floor_loop, type, count)
          ->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark(("single/" + name).c_str(), single_loop, type, count)
          ->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(streams);
  benchmark::Shutdown();
  return 0;
}
