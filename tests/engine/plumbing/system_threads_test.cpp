// Check threads: OS name, display name, stack size, and creation failures.
#include "runner/engine/system_threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <string>

#include "runner/engine/notice.hpp"
#include "runner/env.hpp"
#include "tests/support/child_process.hpp"

namespace {

struct SpawnCase {
  std::string name;
  std::size_t stack_size;
  std::string want_os_name;
};

TEST(SystemThreadFactory, NamesTheThreadAndSizesItsStack) {
  // Linux keeps 15 bytes of a thread name plus the terminator, and the cut counts bytes, not
  // characters. "tests::" is 7 bytes, so "applies_" just fits after it; in the accented name each
  // \xc3\xa9 pair takes two bytes, which makes 12 before the final "_ch".
  const SpawnCase cases[] = {
      {"short", 512 * 1024, "short"},
      {"exactly15_bytes", 1 << 20, "exactly15_bytes"},
      {"tests::applies_tessmorn_fields", 64 << 20, "tests::applies_"},
      {"tests::\xc3\xa9t\xc3\xa9_check", 40 << 20, "tests::\xc3\xa9t\xc3\xa9_ch"},
  };
  for (const SpawnCase& c : cases) {
    SCOPED_TRACE(c.name);
    char os_name[32] = {};
    std::string display_name;
    std::size_t stack_size = 0;
    runner::JoinHandle handle;
    const std::error_code error = runner::engine::system_thread_factory().spawn(
        c.name, c.stack_size,
        [&] {
          ::pthread_getname_np(::pthread_self(), os_name, sizeof os_name);
          display_name = runner::engine::thread_display_name();
          pthread_attr_t attr;
          ::pthread_getattr_np(::pthread_self(), &attr);
          ::pthread_attr_getstacksize(&attr, &stack_size);
          ::pthread_attr_destroy(&attr);
        },
        handle);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(handle.joinable());
    // The thread writes os_name, display_name and stack_size through references to this frame, so
    // they may be read only after the join.
    handle.join();
    EXPECT_FALSE(handle.joinable());
    EXPECT_EQ(std::string(os_name), c.want_os_name);
    // The runner's own display name keeps the full text where the OS name is cut.
    EXPECT_EQ(display_name, c.name);
    // glibc may hand the thread a cached stack of up to four times the
    // requested size; never a smaller one.
    EXPECT_GE(stack_size, c.stack_size);
    EXPECT_LE(stack_size, 4 * c.stack_size);
  }
}

// QUOR_MIN_STACK below the system's minimum asks for the minimum: a check
// thread must start and print on it (the runner's thread storage has to fit).
TEST(SystemThreadFactory, RunsACheckOnTheSmallestStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes need more than the smallest stack";
#endif
  runner::MapEnv env;
  // The value goes into a map of the test's own, so the process environment stays as it was.
  env.set("QUOR_MIN_STACK", "0");
  bool ran = false;
  runner::JoinHandle handle;
  const std::error_code error = runner::engine::system_thread_factory().spawn(
      "tests::smallest", runner::engine::stack_size_setting(env.get("QUOR_MIN_STACK")),
      [&] {
        std::printf("on the smallest stack\n");
        ran = true;
      },
      handle);
  ASSERT_FALSE(error) << error.message();
  handle.join();
  EXPECT_TRUE(ran);
}

TEST(SystemThreadFactory, RefusedCreationReturnsTheErrorAndRunsNothing) {
  bool ran = false;
  runner::JoinHandle handle;
  // One byte is below what pthreads accepts, and spawn passes the refusal on as EINVAL instead of
  // raising the size. Raising it to the minimum is the work of stack_size_setting, which this call
  // leaves out.
  const std::error_code error = runner::engine::system_thread_factory().spawn(
      "tests::tiny", 1, [&] { ran = true; }, handle);
  EXPECT_EQ(error, std::error_code(EINVAL, std::system_category()));
  EXPECT_FALSE(handle.joinable());
  EXPECT_FALSE(ran);
}

TEST(JoinHandle, MovesOwnership) {
  bool ran = false;
  runner::JoinHandle first;
  ASSERT_FALSE(runner::engine::system_thread_factory().spawn(
      "tests::move", 1 << 20, [&] { ran = true; }, first));
  // The thread may still be running or may have ended by now; moving the handle affects neither,
  // only which object has to join it.
  runner::JoinHandle second(std::move(first));
  EXPECT_FALSE(first.joinable());  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_TRUE(second.joinable());
  runner::JoinHandle third;
  // `third` holds no thread yet, so the assignment has none to replace.
  third = std::move(second);
  EXPECT_FALSE(second.joinable());  // NOLINT(bugprone-use-after-move)
  third.join();
  EXPECT_TRUE(ran);
}

struct StackSettingCase {
  std::optional<std::string> setting;
  std::size_t want;
};

TEST(CheckStackSize, ReadsQuorMinStackFromTheGivenEnvironment) {
  const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  const std::size_t two_mib = 2097152;
  // One leading plus and leading zeros are accepted. A sign alone, a minus, trailing letters, a
  // hex prefix, a leading space and a number too large for 64 bits all give the 2 MiB default.
  // 18446744073709551615 is 2^64 - 1, the largest that fits, and comes back unchanged. "0" and
  // "100" are valid numbers, so they are raised to the minimum and do not fall back to the
  // default.
  const StackSettingCase cases[] = {
      {std::nullopt, two_mib},
      {"1048576", 1048576},
      {"+1048576", 1048576},
      {"004194304", 4194304},
      {"", two_mib},
      {"+", two_mib},
      {"-5", two_mib},
      {"12abc", two_mib},
      {"0x100", two_mib},
      {" 65536", two_mib},
      {"99999999999999999999999", two_mib},
      {"18446744073709551615", 18446744073709551615u},
      {"0", minimum},
      {"100", minimum},
  };
  // One process answers every row: no answer is kept from an earlier
  // environment.
  for (const StackSettingCase& c : cases) {
    SCOPED_TRACE(c.setting.value_or("unset"));
    runner::MapEnv env;
    // Without a setting the variable is absent from the map, which is a different input from the
    // row that sets it to an empty string, though both expect the default.
    if (c.setting) {
      env.set("QUOR_MIN_STACK", *c.setting);
    }
    EXPECT_EQ(runner::engine::stack_size_setting(env.get("QUOR_MIN_STACK")), c.want);
  }
}

}  // namespace
