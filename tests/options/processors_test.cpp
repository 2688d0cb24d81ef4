// The cgroup texts behind the processor count, one table per format.
#include "runner/options/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner::options {
namespace {

// Feeds literal cgroup and mountinfo texts to the steps that work out a processor count, one table
// per step. The steps go from quota text to a limit, from a process's cgroup listing to its paths,
// from a mount table to one mount, and from mount plus path to directories. The last test differs:
// it compares the final count with the affinity mask of the running process.
TEST(CpuQuotaLimit, CgroupV2CpuMax) {
  struct Case {
    std::string_view text;
    // Empty stands both for no quota and for text that cannot be parsed, so the two cannot be told
    // apart here.
    std::optional<std::size_t> want;
  };
  // The limit is quota divided by period: 100001 over 100000 is one unit too many for a single
  // processor and gives 2. A zero period, a missing field or a third field gives no limit.
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2},
      {"150000 100000", 2},  // rounded up
      {"100001 100000", 2},
      {"50000 100000", 1},
      {"1 100000", 1},
      {"0 100000", 1},  // never below one
      {"400000 100000", 4},
      {"100000 0", std::nullopt},
      {"100000", std::nullopt},
      {"", std::nullopt},
      {"max", std::nullopt},
      {"abc 100000", std::nullopt},
      {"100000 100000 1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpu_quota_limit(c.text), c.want);
  }
}

TEST(CpuQuotaLimit, CgroupV1QuotaAndPeriod) {
  struct Case {
    std::string_view quota;
    std::string_view period;
    std::optional<std::size_t> want;
  };
  // Cgroup v1 writes -1 for no quota, and -5 must count as none too. 250000 over 100000 is 2.5, so
  // 3.
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"250000\n", "100000\n", 3},
      {"100000", "100000", 1},
      {"50000", "100000", 1},
      {"100000", "0", std::nullopt},
      {"-5", "100000", std::nullopt},
      {"", "100000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quota) + "/" + std::string(c.period));
    EXPECT_EQ(cpu_quota_limit_v1(c.quota, c.period), c.want);
  }
}

TEST(ParseProcCgroup, Cases) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> unified;
    std::optional<std::string> cpu_v1;
  };
  // The controller must match as a whole list item: cpuacct stands before cpu in the hybrid row,
  // and cpuset alone must not match. Only the first two colons separate fields, so a path may
  // contain more.
  const Case cases[] = {
      {"unified_only", "0::/user.slice/session-2.scope\n", "/user.slice/session-2.scope",
       std::nullopt},
      {"hybrid", "9:name=systemd:/\n4:memory:/m\n2:cpuacct:/acct\n1:cpu:/docker/ab\n0::/\n", "/",
       "/docker/ab"},
      {"cpu_shares_a_hierarchy", "3:cpu,cpuacct:/batch\n", std::nullopt, "/batch"},
      {"path_with_colon", "0::/a:b\n", "/a:b", std::nullopt},
      {"cpuset_is_not_cpu", "5:cpuset:/x\n", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CgroupPaths got = parse_proc_cgroup(c.text);
    EXPECT_EQ(got.unified, c.unified);
    EXPECT_EQ(got.cpu_v1, c.cpu_v1);
  }
}

TEST(FindCgroupMount, Cases) {
  // The root is the fourth field and the mount point the fifth. Optional fields such as shared:9
  // may come before the lone dash, so the file system type has no fixed position. The text holds a
  // literal \040, mountinfo's octal escape for a space.
  const std::string_view mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "33 32 0:30 /docker/ab /sys/fs/cgroup/cpu\\040x rw,relatime shared:9 - cgroup cgroup "
      "rw,cpu,cpuacct\n"
      "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const auto v1 = find_cgroup_mount(mountinfo, false);
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->root, "/docker/ab");
  EXPECT_EQ(v1->mount_point, "/sys/fs/cgroup/cpu x");
  const auto v2 = find_cgroup_mount(mountinfo, true);
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->root, "/");
  EXPECT_EQ(v2->mount_point, "/sys/fs/cgroup/unified");

  // A cpuset mount must not pass for the cpu one, and a line with too few fields must not yield a
  // mount.
  const std::string_view without_cpu =
      "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
      "broken line\n";
  EXPECT_FALSE(find_cgroup_mount(without_cpu, false).has_value());
  EXPECT_FALSE(find_cgroup_mount(without_cpu, true).has_value());
}

TEST(CgroupDirs, Cases) {
  using Dirs = std::vector<std::string>;
  struct Case {
    std::string_view name;
    CgroupMount mount;
    std::string_view path;
    Dirs want;
  };
  // The mount's root is cut from the path and the rest is followed from the mount point, deepest
  // directory first: /docker/ab/c leaves /c, then the mount point itself. /docker/abc shares the
  // letters of /docker/ab but is no child of it, so it gives nothing.
  const Case cases[] = {
      {"root_cgroup", {"/", "/sys/fs/cgroup"}, "/", {"/sys/fs/cgroup"}},
      {"nested",
       {"/", "/sys/fs/cgroup"},
       "/a/b",
       {"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}},
      {"mounted_below_root",
       {"/docker/ab", "/sys/fs/cgroup/cpu"},
       "/docker/ab/c",
       {"/sys/fs/cgroup/cpu/c", "/sys/fs/cgroup/cpu"}},
      {"exactly_the_mounted_root",
       {"/docker/ab", "/sys/fs/cgroup/cpu"},
       "/docker/ab",
       {"/sys/fs/cgroup/cpu"}},
      {"outside_the_mounted_root", {"/docker/ab", "/sys/fs/cgroup/cpu"}, "/docker/abc", {}},
      {"other_tree", {"/docker/ab", "/sys/fs/cgroup/cpu"}, "/user.slice", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cgroup_dirs(c.mount, c.path), c.want);
  }
}

TEST(AvailableProcessors, WithinTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const auto got = available_processors();
  ASSERT_TRUE(got.has_value());
  EXPECT_GE(*got, 1u);
  // A quota may push the count below the mask's size, so this is an upper bound and not an
  // equality.
  EXPECT_LE(*got, static_cast<std::size_t>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace runner::options
