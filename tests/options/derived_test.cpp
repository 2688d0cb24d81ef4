// The values derived from RunOptions at run time: thread count, shuffle seed,
// the selection rules and colour.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runner/clock.hpp"
#include "runner/options/options.hpp"
#include "tests/options/recording_env.hpp"

namespace runner::options {
namespace {

using runner::testing::RecordingEnv;

// Answers `count` and counts the questions.
struct Processors {
  // Empty stands for a processor count that could not be determined.
  std::optional<std::size_t> count;
  int asked = 0;
  // The returned function holds a pointer to this object, so the object must outlive it and stay
  // where it is. Each call adds to asked, which lets a test check that the fallback was used once
  // or not at all.
  std::function<std::optional<std::size_t>()> fn() {
    return [this] {
      ++asked;
      return count;
    };
  }
};

// Covers the two settings that come before the processor count: the option first, then the
// variable. In these rows the processors must not be asked, even when the variable's value is
// rejected.
TEST(EffectiveThreadCount, OptionAndVariable) {
  struct Case {
    std::string_view name;
    std::optional<std::size_t> thread_count;
    std::optional<std::string> variable;
    std::variant<std::size_t, std::string> want;  // count, or the fatal message
    // The variables looked up, in order. An empty list means that the environment was not
    // consulted.
    std::vector<std::string> reads;
  };
  const std::vector<std::string> read = {"QUOR_TEST_THREADS"};
  // The first row pairs the option with a variable that would be fatal if read, so it passes only
  // when the option is taken first. The last value is 2 to the power 64, one more than a 64-bit
  // size_t can hold, and it gets the same message as a word or a negative number.
  const Case cases[] = {
      {"option_wins_and_variable_unread", 3, "0", std::size_t{3}, {}},
      {"variable", std::nullopt, "4", std::size_t{4}, read},
      {"variable_plus_sign", std::nullopt, "+12", std::size_t{12}, read},
      {"variable_zero", std::nullopt, "0",
       "QUOR_TEST_THREADS is `0`, should be a positive integer.", read},
      {"variable_word", std::nullopt, "many",
       "QUOR_TEST_THREADS is `many`, should be a positive integer.", read},
      {"variable_empty", std::nullopt, "", "QUOR_TEST_THREADS is ``, should be a positive integer.",
       read},
      {"variable_negative", std::nullopt, "-2",
       "QUOR_TEST_THREADS is `-2`, should be a positive integer.", read},
      {"variable_too_large", std::nullopt, "18446744073709551616",
       "QUOR_TEST_THREADS is `18446744073709551616`, should be a positive integer.", read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.thread_count = c.thread_count;
    RecordingEnv env;
    // Set only when the case gives a value, because a variable set to the empty text is an error
    // while an unset one is not.
    if (c.variable) {
      env.set("QUOR_TEST_THREADS", *c.variable);
    }
    // No case expects 7, so a count taken from the processors by mistake would also show in the
    // result.
    Processors processors{7};
    const auto got = effective_thread_count(options, env, processors.fn());
    EXPECT_EQ(env.reads(), c.reads);
    EXPECT_EQ(processors.asked, 0);
    if (const auto* count = std::get_if<std::size_t>(&c.want)) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, *count);
    } else {
      ASSERT_FALSE(got.ok());
      // std::get throws if the stop is of another kind, which fails the test, so this line also
      // checks that the stop is a fatal error.
      const FatalError& fatal = std::get<FatalError>(got.stop());
      EXPECT_EQ(fatal.message, std::get<std::string>(c.want));
      // The recorded position has to be in the options source itself. The whole path is compared,
      // so it depends on the build passing that file by this relative name.
      EXPECT_STREQ(fatal.where.file_name(), "runner/options/options.cpp");
    }
  }
}

// The same environment object is changed between two calls, so a value remembered from the first
// call would give 2 again. The empty processor function is never needed because the variable is
// set.
TEST(EffectiveThreadCount, VariableReadAnewEachTime) {
  RecordingEnv env;
  env.set("QUOR_TEST_THREADS", "2");
  EXPECT_EQ(effective_thread_count(RunOptions{}, env, {}).value(), 2u);
  env.set("QUOR_TEST_THREADS", "5");
  EXPECT_EQ(effective_thread_count(RunOptions{}, env, {}).value(), 5u);
  EXPECT_EQ(env.reads().size(), 2u);
}

// With neither option nor variable set the processors decide, and an unknown count falls back to 1
// so that there is at least one thread.
TEST(EffectiveThreadCount, WithoutSettingsAsksTheProcessorsOnce) {
  struct Case {
    std::string_view name;
    std::optional<std::size_t> processors;
    std::size_t want;
  };
  const Case cases[] = {{"known", 6, 6}, {"unknown", std::nullopt, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEnv env;
    Processors processors{c.processors};
    const auto got = effective_thread_count(RunOptions{}, env, processors.fn());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(processors.asked, 1);
  }
  RecordingEnv env;
  // An empty function counts as an unknown processor count: it must not be called, as calling an
  // empty std::function throws.
  const auto unset = effective_thread_count(RunOptions{}, env, {});
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(*unset, 1u);
}

// The time is passed in as an argument, which lets the cases use fixed moments, including ones
// before the epoch.
TEST(EffectiveShuffleSeed, Cases) {
  using Clock = std::chrono::system_clock;
  // A value-initialised time_point is the clock's epoch, the start of 1970 for system_clock.
  const Clock::time_point epoch{};
  struct Case {
    std::string_view name;
    bool shuffle;
    std::optional<std::uint64_t> seed;
    Clock::time_point now;
    // Three outcomes are told apart: a seed, success without a seed (an empty optional), and a
    // fatal error (a string).
    std::variant<std::optional<std::uint64_t>, std::string> want;  // seed, or message start
  };
  // A given seed wins whether or not shuffle is set, and then the clock does not matter, even
  // before 1970. A seed of 0 is a real seed and not the same as none. Without a seed the time
  // since the epoch is used in nanoseconds: 2 s + 345 ns gives 2000000345. One nanosecond before
  // the epoch is already an error, while the epoch itself gives 0.
  const Case cases[] = {
      {"seed_wins", true, 9, epoch + std::chrono::seconds(5), std::optional<std::uint64_t>{9}},
      {"seed_without_shuffle", false, 0, epoch, std::optional<std::uint64_t>{0}},
      {"seed_ignores_clock_before_1970", true, 1, epoch - std::chrono::seconds(1),
       std::optional<std::uint64_t>{1}},
      {"no_shuffle_no_seed", false, std::nullopt, epoch + std::chrono::seconds(5),
       std::optional<std::uint64_t>{}},
      {"clock_in_nanoseconds", true, std::nullopt,
       epoch + std::chrono::seconds(2) + std::chrono::nanoseconds(345),
       std::optional<std::uint64_t>{2'000'000'345}},
      {"clock_at_epoch", true, std::nullopt, epoch, std::optional<std::uint64_t>{0}},
      {"clock_before_1970", true, std::nullopt, epoch - std::chrono::nanoseconds(1),
       "Failed to get system time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.shuffle = c.shuffle;
    options.shuffle_seed = c.seed;
    const auto got = effective_shuffle_seed(options, c.now);
    if (const auto* seed = std::get_if<std::optional<std::uint64_t>>(&c.want)) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, *seed);
    } else {
      ASSERT_FALSE(got.ok());
      const std::string& start = std::get<std::string>(c.want);
      // Only the start of the message is compared, so what follows it is free to change.
      EXPECT_EQ(std::get<FatalError>(got.stop()).message.substr(0, start.size()), start);
    }
  }
}

// Uses the real clock, so the exact seed is unknown and only a lower bound can be checked.
TEST(EffectiveShuffleSeed, SystemWallClock) {
  RunOptions options;
  options.shuffle = true;
  // Has to be read before the seed is derived, or it would not be a lower bound.
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto got = effective_shuffle_seed(options, system_wall_clock().now());
  ASSERT_TRUE(got.ok());
  const auto seed = *got;
  ASSERT_TRUE(seed.has_value());
  // The cast makes both sides unsigned, since count() returns a signed number and the seed is
  // unsigned.
  EXPECT_GE(*seed, static_cast<std::uint64_t>(before));
}

// Each selection field of the options reaches the engine as itself.
TEST(SelectionRulesOf, CarriesEachSelectionField) {
  // Each field gets a value that differs from its default, so a field that was not carried over
  // would show up below. A new selection field should be set here and checked in both halves.
  RunOptions options;
  options.filters = {"relocation", "align"};
  options.exact = true;
  options.skip = {"tessmorn"};
  options.ignored_mode = IgnoredMode::Only;
  options.exclude_should_panic = true;
  const SelectionRules rules = selection_rules(options);
  EXPECT_EQ(rules.filters, (std::vector<std::string>{"relocation", "align"}));
  EXPECT_TRUE(rules.exact);
  EXPECT_EQ(rules.skip, std::vector<std::string>{"tessmorn"});
  EXPECT_EQ(rules.ignored_mode, IgnoredMode::Only);
  EXPECT_TRUE(rules.exclude_should_panic);

  // Default options must give rules that filter nothing by name and leave ignored checks out.
  const SelectionRules defaults = selection_rules(RunOptions{});
  EXPECT_TRUE(defaults.filters.empty());
  EXPECT_FALSE(defaults.exact);
  EXPECT_TRUE(defaults.skip.empty());
  EXPECT_EQ(defaults.ignored_mode, IgnoredMode::Exclude);
  EXPECT_FALSE(defaults.exclude_should_panic);
}

// Always and Never settle the matter whatever the other inputs are. Auto gives colour only when
// the output is a terminal, capture is on and no_color is false.
TEST(ColorEnabled, Cases) {
  struct Case {
    ColorChoice color;
    bool no_capture;
    bool terminal;
    bool want;
    // The default lets the rows that do not involve NO_COLOR leave the last value out.
    bool no_color = false;
  };
  const Case cases[] = {
      {ColorChoice::Always, true, false, true},
      {ColorChoice::Always, false, false, true},
      {ColorChoice::Never, false, true, false},
      {ColorChoice::Never, true, true, false},
      {ColorChoice::Auto, false, true, true},
      {ColorChoice::Auto, false, false, false},
      {ColorChoice::Auto, true, true, false},
      {ColorChoice::Auto, true, false, false},
      // NO_COLOR overrides only the automatic choice.
      {ColorChoice::Auto, false, true, false, true},
      {ColorChoice::Always, false, true, true, true},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the trace is put together from the inputs to identify a failing
    // row.
    SCOPED_TRACE(::testing::Message()
                 << "color " << static_cast<int>(c.color) << " no_capture " << c.no_capture
                 << " terminal " << c.terminal << " no_color " << c.no_color);
    RunOptions options;
    options.color = c.color;
    options.no_capture = c.no_capture;
    EXPECT_EQ(color_enabled(options, c.terminal, c.no_color), c.want);
  }
}

}  // namespace
}  // namespace runner::options
