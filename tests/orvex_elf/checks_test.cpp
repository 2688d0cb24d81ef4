// The built-in check table: its descriptors, that every body passes silently,
// and the exact payload and position a failing step stops with.
#include "orvex_elf/checks.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "orvex_elf/orvex_elf.hpp"
#include "runner/failure.hpp"

namespace {

struct Span {
  std::string_view name;
  std::size_t start_line, start_col, end_line, end_col;
};

const Span kExpected[] = {
    {"tests::applies_tessmorn_fields", 791, 8, 791, 31},
    {"tests::run_relocation_is_image_relative", 805, 8, 805, 40},
    {"tests::section_alignment_uses_absolute_image_address", 813, 8, 813, 53},
};

TEST(BuiltinChecks, TableDescriptors) {
  const std::span<const runner::CheckEntry> table = orvex_elf::builtin_checks();
  ASSERT_EQ(table.size(), std::size(kExpected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const runner::CheckEntry& entry = table[i];
    const runner::CheckDesc& d = entry.desc;
    SCOPED_TRACE(std::string(kExpected[i].name));
    EXPECT_EQ(d.name, kExpected[i].name);
    EXPECT_EQ(d.start_line, kExpected[i].start_line);
    EXPECT_EQ(d.start_col, kExpected[i].start_col);
    EXPECT_EQ(d.end_line, kExpected[i].end_line);
    EXPECT_EQ(d.end_col, kExpected[i].end_col);
    EXPECT_FALSE(d.ignore);
    EXPECT_FALSE(d.ignore_message.has_value());
    EXPECT_EQ(d.source_path, "crates/orvex-elf/src/lib");
    EXPECT_EQ(d.should_panic, runner::ShouldPanic::no());
    EXPECT_FALSE(d.compile_fail);
    EXPECT_FALSE(d.no_run);
    EXPECT_EQ(d.check_kind, runner::CheckKind::Unit);
    EXPECT_EQ(entry.kind, runner::BodyKind::Check);
    EXPECT_NE(entry.check, nullptr);
    EXPECT_EQ(entry.bench, nullptr);
    if (i > 0) {
      EXPECT_LT(table[i - 1].desc.name, d.name) << "names out of ascending byte order";
    }
  }
}

// The checks' section of lib.cpp stays on the lines it has always had, even
// as the code above it changes.
TEST(BuiltinChecks, SectionKeepsItsLines) {
  const char* root = std::getenv("ORVEX_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/crates/orvex-elf/src/lib.cpp");
  ASSERT_TRUE(in.is_open());
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.starts_with("// tests:")) {
      break;
    }
  }
  EXPECT_EQ(number, 306u);
}

TEST(BuiltinChecks, AllPassAndPrintNothing) {
  for (const runner::CheckEntry& entry : orvex_elf::builtin_checks()) {
    SCOPED_TRACE(std::string(entry.desc.name));
    ASSERT_NE(entry.check, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string failure;
    try {
      entry.check();
    } catch (const runner::CheckFailure& stop) {
      failure = stop.message();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  }
}

// The stop a failing step throws, with the line it was raised on.
template <class Step>
runner::CheckFailure stop_of(Step step) {
  try {
    step();
  } catch (const runner::CheckFailure& stop) {
    return stop;
  }
  ADD_FAILURE() << "the step did not stop";
  return runner::CheckFailure("");
}

TEST(CheckFailurePayload, ComparisonShowsBothSidesInDecimal) {
  // The first built-in check's payload if the image were left unpatched.
  std::uint_least32_t line = 0;
  const runner::CheckFailure stop = stop_of([&] {
    line = __LINE__ + 1;
    runner::check_eq(std::uint32_t{0xFFF00000}, std::uint32_t{0xFFFABCDE});
  });
  EXPECT_EQ(stop.message(),
            "assertion `left == right` failed\n  left: 4293918720\n right: 4294622430");
  EXPECT_EQ(std::string_view(stop.where().file_name()), "tests/orvex_elf/checks_test.cpp");
  EXPECT_EQ(stop.where().line(), line);
}

TEST(CheckFailurePayload, RequiredValueShowsLinkDebugText) {
  std::uint8_t image[4] = {};
  struct Row {
    std::string_view name;
    orvex_elf::Result<void> result;
    std::string_view payload;
  };
  const Row rows[] = {
      // The second built-in check's payload if type 9 were taken as unknown.
      {"type_9_taken_as_unknown",
       orvex_elf::ElfError(orvex_elf::ElfError::Link{"unknown Tessmorn relocation 9"}),
       "the result was required to hold a value but held an error: "
       "Link(\"unknown Tessmorn relocation 9\")"},
      {"library_error", orvex_elf::apply_relocation(image, 2, 4, 1, 0),
       "the result was required to hold a value but held an error: "
       "Link(\"relocation outside section\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint_least32_t line = 0;
    const runner::CheckFailure stop = stop_of([&] {
      line = __LINE__ + 1;
      runner::require_value(row.result);
    });
    EXPECT_EQ(stop.message(), row.payload);
    EXPECT_EQ(std::string_view(stop.where().file_name()), "tests/orvex_elf/checks_test.cpp");
    EXPECT_EQ(stop.where().line(), line);
  }
}

TEST(CheckFailurePayload, RequiredValueReturnsTheValue) {
  std::uint8_t image[4] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(runner::require_value(orvex_elf::read_u32(image, 0)), 0x12345678u);
  // Taken from a temporary result, the value must outlive that result.
  const std::uint32_t& kept = runner::require_value(orvex_elf::read_u32(image, 0));
  EXPECT_EQ(kept, 0x12345678u);
  // Taken from a named result, it is that result's own value.
  orvex_elf::Result<std::uint32_t> named = orvex_elf::read_u32(image, 0);
  EXPECT_EQ(&runner::require_value(named), &named.value());
}

}  // namespace
