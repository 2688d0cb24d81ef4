// The number of processors the process may use: its CPU affinity, limited by
// the CPU quota of its control group. The parsing is kept apart from the file
// reading so each text format can be tested on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runner::options {

// The processors a cgroup v2 "cpu.max" text allows: "max 100000" (no limit)
// gives nullopt; "{quota} {period}" gives quota / period rounded up, at least
// 1. Text of any other shape, or a zero period, gives nullopt.
[[nodiscard]] std::optional<std::size_t> cpu_quota_limit(std::string_view cpu_max_text);

// The same for cgroup v1's "cpu.cfs_quota_us" and "cpu.cfs_period_us"; a
// quota of "-1" means no limit.
[[nodiscard]] std::optional<std::size_t> cpu_quota_limit_v1(std::string_view quota_text,
                                                            std::string_view period_text);

// The process's cgroups from "/proc/self/cgroup": the unified (v2) path from
// the "0::{path}" line, and the v1 path of the hierarchy whose controller
// list holds "cpu".
struct CgroupPaths {
  std::optional<std::string> unified;
  std::optional<std::string> cpu_v1;
};
[[nodiscard]] CgroupPaths parse_proc_cgroup(std::string_view text);

// A mounted cgroup hierarchy from "/proc/self/mountinfo": the cgroup path
// mounted (`root`) and where (`mount_point`).
struct CgroupMount {
  std::string root;
  std::string mount_point;
};
// The cgroup2 mount when `unified` is true, else the v1 mount whose super
// options name the "cpu" controller. Octal escapes ("\040") are decoded.
[[nodiscard]] std::optional<CgroupMount> find_cgroup_mount(std::string_view mountinfo,
                                                           bool unified);

// The directories whose limits apply to `cgroup_path`, deepest first, up to
// and including the mount point. Empty when the path lies outside the
// mounted root.
[[nodiscard]] std::vector<std::string> cgroup_dirs(const CgroupMount& mount,
                                                   std::string_view cgroup_path);

// Processors in the affinity mask, limited by every cgroup quota found on
// the way to the root; nullopt when the affinity cannot be read.
[[nodiscard]] std::optional<std::size_t> available_processors();

}  // namespace runner::options
