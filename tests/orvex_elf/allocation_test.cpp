// Success allocates nothing; a failure allocates at most its message. A
// counting global operator new sees every allocation in this binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "orvex_elf/orvex_elf.hpp"
#include "tests/orvex_elf/fixtures.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// GCC pairs the inlined replacement delete with gtest's `new` and warns that
// free() meets operator new; both sides here are malloc/free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using orvex_elf_test::Bytes;

struct Call {
  std::uint32_t type;
  std::uint64_t value;
  std::uint32_t image_base;
};

// One representable value for every known type, patched at offset 2 of an
// eight-byte image (wide enough for type 5).
const Call kSuccesses[] = {
    {0, 0, 0},          {1, 0xFF, 0},          {2, 0xFFFF, 0},        {3, 0xABCDE, 0},
    {4, 0xFFFFFFFF, 0}, {5, UINT64_MAX, 0},    {6, 0x50000, 0x4C000}, {7, 0xFFFFC, 0},
    {8, 0x50120, 0},    {9, 0x50000, 0x4C000}, {14, 0x7FFF8, 0},      {15, 0xFFFF0, 0},
    {16, 0x1FFFE0, 0},  {17, 0x1FFFFF, 0},
};

TEST(Allocation, SuccessAllocatesNothing) {
  Bytes image(10, 0);
  std::vector<orvex_elf::Relocation> batch;
  for (const Call& c : kSuccesses) {
    batch.push_back({2, c.value, c.type, c.image_base});
  }
  const std::uint64_t before = g_allocations.load();
  bool all_succeeded = true;
  for (const Call& c : kSuccesses) {
    all_succeeded &=
        orvex_elf::apply_relocation(image, 2, c.type, c.value, c.image_base).has_value();
  }
  all_succeeded &= orvex_elf::apply_relocations(image, batch).result.has_value();
  all_succeeded &= orvex_elf::read_u32(image, 6).has_value();
  all_succeeded &=
      orvex_elf::write(image, 0, std::span<const std::uint8_t>(image).first(2)).has_value();
  all_succeeded &= orvex_elf::align(5, 4).has_value();
  all_succeeded &= orvex_elf::align_address(0x4C0DC, 16).has_value();
  const std::uint64_t after = g_allocations.load();
  EXPECT_TRUE(all_succeeded);
  EXPECT_EQ(after - before, 0u);
}

TEST(Allocation, CounterSeesAllocations) {
  // Without this the test above would pass with a counter that never counts.
  // The pointer escapes through a volatile, so the compiler may not elide the
  // allocation as it may for a new/delete pair it can see whole.
  static std::uint64_t* volatile escaped = nullptr;
  const std::uint64_t before = g_allocations.load();
  escaped = new std::uint64_t(7);
  const std::uint64_t after = g_allocations.load();
  delete escaped;
  EXPECT_EQ(after - before, 1u);
}

TEST(Allocation, FailureAllocatesAtMostItsMessage) {
  struct Failure {
    std::string_view name;
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t value;
  };
  const Failure failures[] = {
      {"unrepresentable", 2, 0, 0x10000},
      {"unknown", 12, 0, 0},
      {"outside", 4, 9, 1},
      {"outside_after_read", 9, 9, 0},
  };
  Bytes image(10, 0);
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const std::uint64_t before = g_allocations.load();
    bool failed = false;
    {
      const orvex_elf::Result<void> got =
          orvex_elf::apply_relocation(image, f.offset, f.type, f.value, 0);
      failed = !got.has_value();
    }
    const std::uint64_t after = g_allocations.load();
    EXPECT_TRUE(failed);
    EXPECT_LE(after - before, 1u);
    EXPECT_EQ(image, Bytes(10, 0));

    // The same failure as the second of a batch.
    const orvex_elf::Relocation batch[] = {{0, 0, 0, 0}, {f.offset, f.value, f.type, 0}};
    const std::uint64_t bulk_before = g_allocations.load();
    bool bulk_failed = false;
    {
      const orvex_elf::RelocationsResult got = orvex_elf::apply_relocations(image, batch);
      bulk_failed = !got.result.has_value();
    }
    const std::uint64_t bulk_after = g_allocations.load();
    EXPECT_TRUE(bulk_failed);
    EXPECT_LE(bulk_after - bulk_before, 1u);
    EXPECT_EQ(image, Bytes(10, 0));
  }
  const std::uint64_t before = g_allocations.load();
  bool failed = false;
  {
    const orvex_elf::Result<std::uint32_t> got = orvex_elf::align_address(1, 0);
    failed = !got.has_value();
  }
  const std::uint64_t after = g_allocations.load();
  EXPECT_TRUE(failed);
  EXPECT_LE(after - before, 1u);
}

}  // namespace
