/*
 * Works out how many processors this process may use: the size of its affinity mask, lowered by
 * any cgroup CPU quota. The quota search takes the process's cgroup paths and the mount table from
 * /proc, turns them into a chain of directories and keeps the smallest quota found there. The
 * parsing functions work on text alone; reading files is left to the helpers that call them.
 * Without a readable quota the affinity count stands, but without an affinity count there is no
 * answer.
 */
#include "runner/options/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>

#include "runner/model/file_place.hpp"
#include "runner/model/number.hpp"
#include "runner/model/trim.hpp"

namespace runner::options {
namespace {

// Empty pieces are kept: "a,,b" gives three parts and an empty text gives one empty part. The
// parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

std::optional<std::uint64_t> number(std::string_view text) {
  return decimal_value(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::size_t> quota_over_period(std::string_view quota_text,
                                             std::string_view period_text) {
  const auto quota = number(quota_text);
  const auto period = number(period_text);
  // A zero period would divide by zero below.
  if (!quota || !period || *period == 0) {
    return std::nullopt;
  }
  // Rounds up without adding to the quota first, which could overflow. A quota of 150000 over
  // 100000 gives 1 + 1 = 2; 50000 over 100000 gives 0 + 1 = 1. A quota of 0 is raised to 1 by the
  // next line.
  const std::uint64_t rounded_up = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<std::size_t>(std::max<std::uint64_t>(rounded_up, 1));
}

// Compares whole items, so "cpu" is not found in "cpuset,cpuacct".
bool contains_word(std::string_view list, std::string_view word) {
  const auto items = split(list, ',');
  return std::find(items.begin(), items.end(), word) != items.end();
}

// Mount points escape space, tab, line feed and backslash as three octal digits.
std::string unescape_octal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // All three digits must lie inside the text; a backslash without them is copied unchanged.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        // Skips the digits; the loop's own increment passes the backslash.
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The whole file, read into the heap: this runs on the main thread before
// the checks, whose stack may be small.
std::optional<std::string> read_file(const std::string& path) {
  std::string text;
  if (read_whole_file(path, text) != 0) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::size_t> affinity_count() {
  // The mask may cover more processors than cpu_set_t; grow until it fits.
  for (std::size_t processors = 1024; processors <= (std::size_t{1} << 20); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) {
      return std::nullopt;
    }
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    // Saved before CPU_FREE, which may change errno.
    const int error = errno;
    CPU_FREE(set);
    if (rc == 0) {
      return static_cast<std::size_t>(count);
    }
    // EINVAL is how the kernel reports a mask that is too small, so it alone leads to another try
    // at double the size.
    if (error != EINVAL) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Keeps the smaller value. An empty `found` changes nothing, and an empty `limit` takes whatever
// is found.
void limit_by(std::optional<std::size_t>& limit, std::optional<std::size_t> found) {
  if (found && (!limit || *found < *limit)) {
    limit = found;
  }
}

// A quota on a parent cgroup also binds its children, so every directory up to the mount point is
// examined. Version 2 and version 1 hierarchies can be mounted side by side, so both feed the same
// limit.
std::optional<std::size_t> cgroup_quota() {
  const auto cgroup_text = read_file("/proc/self/cgroup");
  const auto mountinfo = read_file("/proc/self/mountinfo");
  if (!cgroup_text || !mountinfo) {
    return std::nullopt;
  }
  const CgroupPaths paths = parse_proc_cgroup(*cgroup_text);
  std::optional<std::size_t> limit;
  if (paths.unified) {
    if (const auto mount = find_cgroup_mount(*mountinfo, true)) {
      for (const std::string& dir : cgroup_dirs(*mount, *paths.unified)) {
        if (const auto text = read_file(dir + "/cpu.max")) {
          limit_by(limit, cpu_quota_limit(*text));
        }
      }
    }
  }
  if (paths.cpu_v1) {
    if (const auto mount = find_cgroup_mount(*mountinfo, false)) {
      for (const std::string& dir : cgroup_dirs(*mount, *paths.cpu_v1)) {
        const auto quota = read_file(dir + "/cpu.cfs_quota_us");
        const auto period = read_file(dir + "/cpu.cfs_period_us");
        if (quota && period) {
          limit_by(limit, cpu_quota_limit_v1(*quota, *period));
        }
      }
    }
  }
  return limit;
}

}  // namespace

std::optional<std::size_t> cpu_quota_limit(std::string_view cpu_max_text) {
  // Trimming removes the line feed that would otherwise stick to the period. "150000 100000" gives
  // 2, while "max 100000" means no limit.
  const auto fields = split(trim(cpu_max_text), ' ');
  if (fields.size() != 2 || fields[0] == "max") {
    return std::nullopt;
  }
  return quota_over_period(fields[0], fields[1]);
}

std::optional<std::size_t> cpu_quota_limit_v1(std::string_view quota_text,
                                              std::string_view period_text) {
  quota_text = trim(quota_text);
  // In version 1, -1 stands for no quota.
  if (quota_text == "-1") {
    return std::nullopt;
  }
  return quota_over_period(quota_text, trim(period_text));
}

CgroupPaths parse_proc_cgroup(std::string_view text) {
  CgroupPaths paths;
  for (std::string_view line : split(text, '\n')) {
    // Only the first two colons separate fields, so a path may contain colons itself.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // The version 2 entry has the form "0::/path". Version 1 lines name their controllers:
    // "4:cpu,cpuacct:/a" sets cpu_v1 to "/a", and the first such line is kept.
    if (id == "0" && controllers.empty()) {
      paths.unified = std::string(path);
    } else if (!paths.cpu_v1 && contains_word(controllers, "cpu")) {
      paths.cpu_v1 = std::string(path);
    }
  }
  return paths;
}

std::optional<CgroupMount> find_cgroup_mount(std::string_view mountinfo, bool unified) {
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto fields = split(line, ' ');
    // A varying number of optional fields precedes the "-", so the type and super options are
    // located from it, not by a fixed index.
    const auto separator = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || separator == fields.end() || fields.end() - separator < 4) {
      continue;
    }
    const std::string_view fs_type = separator[1];
    const std::string_view super_options = separator[3];
    const bool wanted =
        unified ? fs_type == "cgroup2" : fs_type == "cgroup" && contains_word(super_options, "cpu");
    if (wanted) {
      return CgroupMount{unescape_octal(fields[3]), unescape_octal(fields[4])};
    }
  }
  return std::nullopt;
}

std::vector<std::string> cgroup_dirs(const CgroupMount& mount, std::string_view cgroup_path) {
  std::string_view root = mount.root;
  // A root of "/" becomes empty here, so every cgroup path counts as lying below it.
  while (!root.empty() && root.back() == '/') {
    root.remove_suffix(1);
  }
  // The prefix must end at a component boundary: root "/a" covers "/a/b" but not "/ab". A path
  // outside the mounted root has no directories here.
  if (cgroup_path.substr(0, root.size()) != root ||
      (cgroup_path.size() > root.size() && cgroup_path[root.size()] != '/')) {
    return {};
  }
  std::string_view relative = cgroup_path.substr(root.size());
  while (!relative.empty() && relative.back() == '/') {
    relative.remove_suffix(1);
  }
  std::string base = mount.mount_point;
  // Stops at one character, so a mount point of "/" is not emptied.
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
  }
  std::vector<std::string> dirs;
  // Goes from the cgroup itself up to the mount point: "/a/b" under "/sys/fs/cgroup" gives
  // "/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a" and "/sys/fs/cgroup".
  while (true) {
    dirs.push_back(base + std::string(relative));
    if (relative.empty()) {
      return dirs;
    }
    relative = relative.substr(0, relative.rfind('/'));
  }
}

std::optional<std::size_t> available_processors() {
  const auto affinity = affinity_count();
  if (!affinity || *affinity == 0) {
    return std::nullopt;
  }
  std::optional<std::size_t> limit = affinity;
  // A quota can only lower the count: with 8 processors in the mask, a quota of 2 gives 2 and a
  // quota of 16 leaves 8.
  limit_by(limit, cgroup_quota());
  return limit;
}

}  // namespace runner::options
