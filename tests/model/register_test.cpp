// Checks registered with the ORVEX_ macros: the table they form, each
// descriptor as written, table-driven rows, template checks, fixtures, and
// names of the user's that registration must not clash with.
#include "runner/register.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/app/table_check.hpp"
#include "runner/assert.hpp"
#include "runner/main.hpp"

namespace {

// Log shared by the check bodies and the fixture. A test that runs bodies clears it first and then
// compares the whole vector, so both the set of entries and their order count.
std::vector<std::string> g_events;

// This must stay on the line directly above the check: __LINE__ + 1 is the line of the macro call,
// and DescriptorsAsWritten compares it with start_line. Even a blank or comment line in between
// would make that test fail.
const unsigned kPlainLine = __LINE__ + 1;
ORVEX_CHECK(plain) {
  g_events.push_back("plain");
}

ORVEX_CHECK_IN(reg::inner, in_module, runner::integration(), runner::ignore("not today")) {
  g_events.push_back("in_module");
}

// The bodies of these four checks stay empty because the tests look only at their descriptors and
// never call them.
ORVEX_CHECK(panics, runner::should_panic("boom"), runner::doc()) {}
ORVEX_CHECK(alone, runner::serial()) {}
ORVEX_CHECK(panics_any, runner::should_panic(), runner::ignore()) {}
// named() replaces the whole registered name, module path included, so the identifier chosen
// appears nowhere in the table and find() has to be given the new name.
ORVEX_CHECK(chosen, runner::named("reg::a name of my own"), runner::compile_fail(),
            runner::no_run()) {}

// The macro supplies b. The 3 set here is read back through bencher.bytes() once the body has been
// called.
ORVEX_BENCH_IN(reg, measures) {
  b.set_bytes(3);
  g_events.push_back("measures");
}

// The name field labels the row's entry: the row {"first", 1} is registered as reg::rows::first.
struct Row {
  std::string_view name;
  int value;
};
const Row kRows[] = {{"first", 1}, {"second", 2}};
ORVEX_CHECK_TABLE_IN(reg, rows, kRows, row) {
  g_events.push_back("row " + std::to_string(row.value));
}

// Without a name field the entries are numbered by position from 0, so indexed::2 is the row
// holding 12.
struct Unnamed {
  int value;
};
constexpr std::array<Unnamed, 3> kUnnamed{{{10}, {11}, {12}}};
ORVEX_CHECK_TABLE(indexed, kUnnamed, row, runner::ignore("rows share attributes")) {
  g_events.push_back("unnamed " + std::to_string(row.value));
}

// Here the label is a std::string rather than a view, and it still ends up in the entry's name, as
// owned_names::owned.
struct StringRow {
  std::string name;
};
const StringRow kStringRows[] = {{"owned"}};
ORVEX_CHECK_TABLE(owned_names, kStringRows, row) {
  g_events.push_back(row.name);
}

// Logs which thread builds and destroys it, so a test can tell whether the fixture lives on the
// thread that runs the body or on the one that started it.
struct Fixture {
  Fixture() { g_events.push_back("set up on " + thread()); }
  ~Fixture() { g_events.push_back("torn down on " + thread()); }
  static std::string thread() { return pthread_self() == main ? "main" : "other"; }
  static pthread_t main;
  int answer = 42;
};
// Taken during static initialisation, so "main" means the thread that initialises this program's
// globals.
pthread_t Fixture::main = pthread_self();

// The body names answer without qualification, as a member function would, so the logged 42 also
// shows that the body sees a constructed fixture.
ORVEX_CHECK_F_IN(reg, Fixture, fixture_body) {
  g_events.push_back("body sees " + std::to_string(answer));
}

// Names a registration must not clash with: a function called like a module
// path (seen through a using-directive, too), a function called like the
// check, and two fixtures with a check of the same name.
namespace lib {
// Subtracts where trim adds, so strip(3) logs 2 and the call inside the body is shown to reach
// this function and not the module path of the same name.
int strip(int x) {
  return x - 1;
}
}  // namespace lib
using namespace lib;
int trim(int x) {
  return x + 1;
}
// Here strip is a module path in the macro's argument and a function in the body, and both uses
// have to resolve.
ORVEX_CHECK_IN(strip, calls_strip) {
  g_events.push_back("strip " + std::to_string(strip(3)));
}
// The stricter case: module, check and called function share one name. trim(1) must still call the
// function above and log 2.
ORVEX_CHECK_IN(trim, trim) {
  g_events.push_back("trim " + std::to_string(trim(1)));
}
// Left and Right hold different side values, so the log shows which fixture a check called same
// was built with.
struct Left {
  int side = 1;
};
struct Right {
  int side = 2;
};
// With no module given the fixture's name alone prefixes the check, giving Left::same. The one
// below becomes reg::Right::same.
ORVEX_CHECK_F(Left, same) {
  g_events.push_back("side " + std::to_string(side));
}
ORVEX_CHECK_F_IN(reg, Right, same) {
  g_events.push_back("side " + std::to_string(side));
}

// One check per type, labelled by the type as written.
template <class T>
struct Box {
  T value;
};
// The parentheses around the type list keep its commas from splitting the macro's arguments,
// std::pair<int, long> included. T is bound to one listed type per entry.
ORVEX_CHECK_TEMPLATE(sizes, T, (char, Box<int>, std::pair<int, long>)) {
  g_events.push_back("size " + std::to_string(sizeof(T)));
}
// The attributes after the type list go to the entries made from it. The type parameter's name is
// free: Value("typed") builds a std::string here.
ORVEX_CHECK_TEMPLATE_IN(reg, typed, Value, (std::string), runner::ignore("typed")) {
  g_events.push_back(Value("typed"));
}

// Returns a pointer into the registered table, or null when no entry has exactly this name. Names
// are compared whole, so "panics" does not find panics_any.
const runner::CheckEntry* find(std::string_view name) {
  for (const runner::CheckEntry& entry : runner::registered_checks()) {
    if (entry.desc.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

// Pins the complete table of this binary, so a check added to or removed from this file also needs
// a change in the list below.
TEST(Registered, TableIsSortedAndValid) {
  std::vector<std::string_view> names;
  for (const runner::CheckEntry& entry : runner::registered_checks()) {
    names.push_back(entry.desc.name);
  }
  // The order is by character value, not alphabetical without case: Left::same precedes alone, and
  // reg::Right::same precedes reg::a name of my own. A name that is a prefix of another comes
  // first, as panics does before panics_any.
  const std::vector<std::string_view> want = {"Left::same",
                                              "alone",
                                              "indexed::0",
                                              "indexed::1",
                                              "indexed::2",
                                              "owned_names::owned",
                                              "panics",
                                              "panics_any",
                                              "plain",
                                              "reg::Fixture::fixture_body",
                                              "reg::Right::same",
                                              "reg::a name of my own",
                                              "reg::inner::in_module",
                                              "reg::measures",
                                              "reg::rows::first",
                                              "reg::rows::second",
                                              "reg::typed::std::string",
                                              "sizes::Box<int>",
                                              "sizes::char",
                                              "sizes::std::pair<int, long>",
                                              "strip::calls_strip",
                                              "trim::trim"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(runner::app::check_table(runner::registered_checks()), std::nullopt);
  // Built once: the same table every time.
  EXPECT_EQ(runner::registered_checks().data(), runner::registered_checks().data());
}

// Starts with a check that has no attributes, to pin the defaults, then looks at checks that each
// change some of them.
TEST(Registered, DescriptorsAsWritten) {
  const runner::CheckEntry* plain = find("plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->desc.source_path, __FILE__);
  EXPECT_EQ(plain->desc.start_line, kPlainLine);
  // Only a column above zero is required, as the exact one depends on how the compiler reports the
  // position.
  EXPECT_GT(plain->desc.start_col, 0u);
  // The end position repeats the start: a registered check is recorded as a point, not as the
  // extent of its body.
  EXPECT_EQ(plain->desc.end_line, plain->desc.start_line);
  EXPECT_EQ(plain->desc.end_col, plain->desc.start_col);
  EXPECT_EQ(plain->kind, runner::BodyKind::Check);
  EXPECT_FALSE(plain->desc.ignore);
  EXPECT_EQ(plain->desc.ignore_message, std::nullopt);
  EXPECT_EQ(plain->desc.should_panic, runner::ShouldPanic::no());
  EXPECT_EQ(plain->desc.check_kind, runner::CheckKind::Unit);
  EXPECT_FALSE(plain->desc.compile_fail || plain->desc.no_run || plain->desc.pad_name);

  EXPECT_FALSE(plain->desc.serial);
  const runner::CheckEntry* alone = find("alone");
  ASSERT_NE(alone, nullptr);
  EXPECT_TRUE(alone->desc.serial);

  const runner::CheckEntry* in_module = find("reg::inner::in_module");
  ASSERT_NE(in_module, nullptr);
  EXPECT_TRUE(in_module->desc.ignore);
  EXPECT_EQ(in_module->desc.ignore_message, "not today");
  EXPECT_EQ(in_module->desc.check_kind, runner::CheckKind::Integration);

  const runner::CheckEntry* panics = find("panics");
  ASSERT_NE(panics, nullptr);
  EXPECT_EQ(panics->desc.should_panic, runner::ShouldPanic::with_message("boom"));
  EXPECT_EQ(panics->desc.check_kind, runner::CheckKind::Doc);
  const runner::CheckEntry* panics_any = find("panics_any");
  ASSERT_NE(panics_any, nullptr);
  EXPECT_EQ(panics_any->desc.should_panic, runner::ShouldPanic::yes());
  EXPECT_TRUE(panics_any->desc.ignore);
  // ignore() without a reason still sets the flag but leaves the message absent, unlike
  // ignore("not today") above.
  EXPECT_EQ(panics_any->desc.ignore_message, std::nullopt);

  const runner::CheckEntry* chosen = find("reg::a name of my own");
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(chosen->desc.compile_fail);
  EXPECT_TRUE(chosen->desc.no_run);

  const runner::CheckEntry* measures = find("reg::measures");
  ASSERT_NE(measures, nullptr);
  EXPECT_EQ(measures->kind, runner::BodyKind::Benchmark);
  // A benchmark entry has only its bench pointer set, so code that calls a body must look at kind
  // before choosing a pointer.
  EXPECT_EQ(measures->check, nullptr);
  ASSERT_NE(measures->bench, nullptr);
}

// A Bencher that calls nothing: enough to reach the routine.
class NullBencher : public runner::Bencher {
 protected:
  void run(Routine) override {}
};

// Calls the entries' function pointers directly. Ignored entries such as reg::inner::in_module run
// too, since ignore is only data in the descriptor and does not guard the body.
TEST(Registered, BodiesRunTheirOwnFunctionAndRow) {
  g_events.clear();
  // The second row is called before the first on purpose of the comparison: "row 2" then "row 1"
  // shows that each entry is bound to its own row and not to a running position.
  for (const char* name :
       {"plain", "reg::inner::in_module", "reg::rows::second", "reg::rows::first", "indexed::2",
        "owned_names::owned", "strip::calls_strip", "trim::trim", "Left::same", "reg::Right::same",
        "sizes::char", "sizes::Box<int>", "sizes::std::pair<int, long>",
        "reg::typed::std::string"}) {
    const runner::CheckEntry* entry = find(name);
    ASSERT_NE(entry, nullptr) << name;
    entry->check();
  }
  // Although run() does nothing, the benchmark's body itself executes, which is why both its log
  // entry and its byte count can be checked.
  NullBencher bencher;
  find("reg::measures")->bench(bencher);
  EXPECT_EQ(bencher.bytes(), 3u);
  // "size 4" for Box<int> relies on a four-byte int. The pair's size is computed because long and
  // padding differ between platforms.
  const std::vector<std::string> want = {"plain",
                                         "in_module",
                                         "row 2",
                                         "row 1",
                                         "unnamed 12",
                                         "owned",
                                         "strip 2",
                                         "trim 2",
                                         "side 1",
                                         "side 2",
                                         "size 1",
                                         "size 4",
                                         "size " + std::to_string(sizeof(std::pair<int, long>)),
                                         "typed",
                                         "measures"};
  EXPECT_EQ(g_events, want);
  EXPECT_TRUE(find("reg::typed::std::string")->desc.ignore);
  EXPECT_FALSE(find("sizes::char")->desc.ignore);

  const runner::CheckEntry* indexed = find("indexed::1");
  ASSERT_NE(indexed, nullptr);
  EXPECT_TRUE(indexed->desc.ignore);
  EXPECT_EQ(indexed->desc.ignore_message, "rows share attributes");
}

// Runs the check on a second thread, so a fixture built or destroyed anywhere else would log
// "main" instead of "other".
TEST(Registered, FixtureIsBuiltBeforeAndDestroyedAfterOnTheCheckThread) {
  g_events.clear();
  const runner::CheckEntry* entry = find("reg::Fixture::fixture_body");
  ASSERT_NE(entry, nullptr);
  // Static so that the lambda can reach it without a capture: only a captureless lambda converts
  // to the function pointer pthread_create takes. The assignment is separate because a static's
  // initialiser runs only once, even if the test is repeated.
  static runner::CheckFn body;
  body = entry->check;
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void*) -> void* {
                  body();
                  return nullptr;
                },
                nullptr),
            0);
  // The join has to come before g_events is read, as the vector has no lock and the other thread
  // writes to it.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  const std::vector<std::string> want = {"set up on other", "body sees 42", "torn down on other"};
  EXPECT_EQ(g_events, want);
}

}  // namespace
