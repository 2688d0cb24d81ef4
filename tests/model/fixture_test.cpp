// Fixture checks' tear-down: tear_down() after the body, also when the body
// failed, with its assertions counting like the body's; and assertions in the
// fixture's destructor reported on the check instead of ending the process.
// A binary of its own: its registered checks are the whole table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/assert.hpp"
#include "runner/engine/body.hpp"
#include "runner/main.hpp"
#include "runner/register.hpp"

namespace {

std::vector<std::string> g_events;
bool g_fail_body = false;
bool g_fail_tear_down = false;
bool g_fail_destructor = false;

struct Steps {
  Steps() { g_events.push_back("set up"); }
  ~Steps() {
    g_events.push_back("destroyed");
    ORVEX_ASSERT_TRUE(!g_fail_destructor);
    g_events.push_back("destructor went on");
  }
  void tear_down() {
    g_events.push_back("tear_down");
    ORVEX_ASSERT_EQ(g_fail_tear_down, false);
    g_events.push_back("tear_down went on");
  }
};

ORVEX_CHECK_F_IN(fx, Steps, with_tear_down) {
  g_events.push_back("body");
  ORVEX_ASSERT_EQ(g_fail_body, false);
  g_events.push_back("body went on");
}

// A fixture without tear_down is built before its body and destroyed after.
struct Plain {
  ~Plain() { g_events.push_back("plain destroyed"); }
};
ORVEX_CHECK_F_IN(fx, Plain, without_tear_down) {
  g_events.push_back("plain body");
}

const runner::CheckEntry& entry_named(std::string_view name) {
  for (const runner::CheckEntry& entry : runner::registered_checks()) {
    if (entry.desc.name == name) {
      return entry;
    }
  }
  ADD_FAILURE() << name << " is not registered";
  std::abort();
}

// The messages of an assertion in the fixture, in the order they are listed.
const std::string kBody = "assertion `g_fail_body == false` failed";
const std::string kTearDown = "assertion `g_fail_tear_down == false` failed";
const std::string kDestructor = "assertion `!g_fail_destructor` failed";

struct TearDownCase {
  std::string_view name;
  bool body, tear_down, destructor;  // which of them fails
  std::vector<std::string> events;
  std::vector<std::string> messages;  // in the failure's text, in this order; none: it passes
};

TEST(FixtureTearDown, RunsAfterTheBodyAndItsFailuresCountOnTheCheck) {
  const TearDownCase cases[] = {
      {"all pass",
       false,
       false,
       false,
       {"set up", "body", "body went on", "tear_down", "tear_down went on", "destroyed",
        "destructor went on"},
       {}},
      {"the body fails: tear_down still runs",
       true,
       false,
       false,
       {"set up", "body", "tear_down", "tear_down went on", "destroyed", "destructor went on"},
       {kBody}},
      {"tear_down fails: it stops, the fixture is still destroyed",
       false,
       true,
       false,
       {"set up", "body", "body went on", "tear_down", "destroyed", "destructor went on"},
       {kTearDown}},
      {"both fail: tear_down's failure is noted before the body's",
       true,
       true,
       false,
       {"set up", "body", "tear_down", "destroyed", "destructor went on"},
       {kTearDown, kBody}},
      {"the destructor fails: recorded, and the destructor goes on",
       false,
       false,
       true,
       {"set up", "body", "body went on", "tear_down", "tear_down went on", "destroyed",
        "destructor went on"},
       {kDestructor}},
      {"everything fails",
       true,
       true,
       true,
       {"set up", "body", "tear_down", "destroyed", "destructor went on"},
       {kTearDown, kDestructor, kBody}},
  };
  const runner::CheckEntry& check = entry_named("fx::Steps::with_tear_down");
  for (const TearDownCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_events.clear();
    g_fail_body = c.body;
    g_fail_tear_down = c.tear_down;
    g_fail_destructor = c.destructor;
    const std::optional<runner::engine::BodyStop> stop = runner::engine::call_body(check.check);
    EXPECT_EQ(g_events, c.events);
    if (c.messages.empty()) {
      EXPECT_FALSE(stop.has_value());
      continue;
    }
    ASSERT_TRUE(stop.has_value());
    ASSERT_TRUE(stop->text.has_value());
    std::size_t from = 0;
    for (const std::string& message : c.messages) {
      const std::size_t at = stop->text->find(message, from);
      EXPECT_NE(at, std::string::npos) << message << " in\n" << *stop->text;
      from = at == std::string::npos ? from : at + message.size();
    }
  }
}

TEST(FixtureTearDown, AFixtureWithoutOneIsDestroyedAfterItsBody) {
  g_events.clear();
  EXPECT_FALSE(
      runner::engine::call_body(entry_named("fx::Plain::without_tear_down").check).has_value());
  EXPECT_EQ(g_events, (std::vector<std::string>{"plain body", "plain destroyed"}));
}

}  // namespace
