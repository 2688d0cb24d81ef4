// A table of checks is checked before anything is listed or run: a wrong one
// is a fatal error naming its entries, status 101, nothing reported.
#include "runner/app/table_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/clock.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/env.hpp"
#include "runner/run_main.hpp"
#include "tests/support/outputs.hpp"

namespace {

// The tables hold the addresses of these two empty functions. What the cases vary is which of an
// entry's two pointers is null, not what the functions do.
void body() {}
void routine(runner::Bencher&) {}

// Sets the check body and leaves the bench pointer null, which is the valid shape for kind Check.
runner::CheckEntry check(std::string_view name) {
  return {{.name = name}, runner::BodyKind::Check, &body, nullptr};
}
// The mirror of check(): the bench pointer is set and the check body stays null. BenchmarkAsCheck
// needs the bench body too, so the valid case can pass that kind here without changing anything
// else.
runner::CheckEntry bench(std::string_view name,
                         runner::BodyKind kind = runner::BodyKind::Benchmark) {
  return {{.name = name}, kind, nullptr, &routine};
}

struct TableCase {
  std::string_view name;
  std::vector<runner::CheckEntry> table;
  std::string want;  // empty: valid
};

// Has no line feed at its end: each expected problem brings its own "\n  " in front, so the line
// feeds in a message count the lines after the head.
const std::string kHead = "the table of checks is not valid:";

TEST(CheckTable, ProblemsNameTheirEntries) {
  // An entry's own problems come before those between entries, as the three lines for the empty
  // third entry show. Order is by unsigned byte: B is 0x42, a is 0x61 and the last name starts
  // with 0xC3, which as a signed char would be negative and sort first. Duplicates are found apart
  // as well as side by side: in b, a, b the entries 0 and 2 are paired although entry 1 lies
  // between them.
  const TableCase cases[] = {
      {"valid", {check("a"), bench("b"), bench("c", runner::BodyKind::BenchmarkAsCheck)}, ""},
      {"empty_table", {}, ""},
      {"unsorted",
       {check("zeta"), check("alpha")},
       kHead + "\n  entry 0 `zeta` sorts after entry 1 `alpha` (names must be in ascending "
               "byte order)"},
      {"bytewise_not_locale", {check("B"), check("a"), check("\xC3\xA9")}, ""},
      {"duplicate",
       {check("a"), check("b"), check("b")},
       kHead + "\n  entry 1 `b` and entry 2 have the same name"},
      {"duplicate_apart_in_unsorted",
       {check("b"), check("a"), check("b")},
       kHead + "\n  entry 0 `b` sorts after entry 1 `a` (names must be in ascending byte "
               "order)\n  entry 0 `b` and entry 2 have the same name"},
      {"array_longer_than_its_entries",
       {check("a"), check("b"), runner::CheckEntry{}},
       kHead + "\n  entry 2 has an empty name\n  entry 2 `` of kind Check has no check body\n"
               "  entry 1 `b` sorts after entry 2 `` (names must be in ascending byte order)"},
      {"missing_check_body",
       {runner::CheckEntry{{.name = "a"}, runner::BodyKind::Check, nullptr, &routine}},
       kHead + "\n  entry 0 `a` of kind Check has no check body"},
      {"missing_bench_body",
       {runner::CheckEntry{{.name = "a"}, runner::BodyKind::Benchmark, &body, nullptr},
        runner::CheckEntry{{.name = "b"}, runner::BodyKind::BenchmarkAsCheck, &body, nullptr}},
       kHead + "\n  entry 0 `a` of kind Benchmark has no bench body\n  entry 1 `b` of kind "
               "BenchmarkAsCheck has no bench body"},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<runner::FatalError> got = runner::app::check_table(c.table);
    // No error is mapped to the empty string, so valid and wrong tables go through the same
    // comparison.
    EXPECT_EQ(got ? got->message : "", c.want);
  }
}

TEST(CheckTable, ManyProblemsAreCut) {
  std::vector<runner::CheckEntry> table(25);  // 25 empty names, 25 missing bodies
  const std::optional<runner::FatalError> got = runner::app::check_table(table);
  ASSERT_TRUE(got.has_value());
  std::size_t lines = 0;
  for (const char c : got->message) {
    lines += c == '\n' ? 1 : 0;
  }
  // The extra line is the closing "and 30 more". The 25 entries give 50 problems, so 30 left over
  // means that 20 were written out.
  EXPECT_EQ(lines, runner::app::kMaxTableProblems + 1);
  EXPECT_EQ(got->message.substr(got->message.rfind('\n')), "\n  and 30 more");
}

// Before the help text, a listing or a run, whatever the arguments.
TEST(CheckTable, RunMainStopsOnAWrongTable) {
  const runner::CheckEntry table[] = {check("zeta"), check("alpha")};
  // Only the first list spells out its type. The loop deduces its element type from that one,
  // since bare braces give nothing to deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"prog"},
                                               {"prog", "--list"},
                                               {"prog", "--help"},
                                               {"prog", "--exact", "alpha"}}) {
    SCOPED_TRACE(args.back());
    const runner::MapEnv env;
    // Both outputs are new for each argument list, so text from an earlier round cannot satisfy
    // the expectations.
    runner::StringOutput out;
    runner::StringOutput err;
    const runner::RunnerWorld world{env,
                                    out,
                                    err,
                                    false,
                                    runner::steady_monotonic_clock(),
                                    runner::engine::system_thread_factory(),
                                    runner::system_wall_clock()};
    EXPECT_EQ(runner::run_main(table, args, world), 101);
    EXPECT_EQ(out.text(), "");
    // The notice is all the error output says.
    const std::string notice = err.text();
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(notice.rfind("\nthread 'main' (", 0), 0u) << notice;
    // The number after `(` and the position after the path are left open, so moving code within
    // table_check.cpp does not break the test.
    EXPECT_NE(notice.find(") panicked at runner/app/table_check.cpp:"), std::string::npos)
        << notice;
    EXPECT_NE(notice.find(":\n" + kHead +
                          "\n  entry 0 `zeta` sorts after entry 1 `alpha` (names must be in "
                          "ascending byte order)\n"),
              std::string::npos)
        << notice;
  }
}

}  // namespace
