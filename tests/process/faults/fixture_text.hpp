// What the fault fixture's checks are called and what they print, shared by
// the fixture and the tests that read its output back.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace faults {

// big:: checks print this many bytes, as lines of exactly 100 bytes.
inline constexpr std::size_t kBigLineBytes = 100;
inline constexpr std::size_t kBigOutputBytes = 100'000'000;

inline std::string big_output_line(std::size_t index) {
  char line[kBigLineBytes + 1];
  std::snprintf(line, sizeof line, "line %010zu %-83s\n", index, "of the big output");
  return std::string(line, kBigLineBytes);
}

inline std::string numbered(const char* prefix, std::size_t index) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%05zu", prefix, index);
  return name;
}

// crash::big_then_null_deref prints this many big output lines first.
inline constexpr std::size_t kCrashLines = 20'000;

// hostile::exit_during_fork_a_exits prints the marker, then this many big
// output lines (1 MB: many times a pipe's buffer).
inline constexpr char kDyingMarker[] = "the exiting check's output\n";
inline constexpr std::size_t kDyingLines = 10'000;

inline constexpr std::size_t kTrivialChecks = 10'000;
inline std::string trivial_name(std::size_t index) {
  return numbered("load::trivial_", index);
}

inline constexpr std::size_t kThreadedChecks = 1'000;
inline constexpr int kThreadsPerCheck = 4;
inline constexpr int kLinesPerThread = 3;
inline std::string threaded_name(std::size_t index) {
  return numbered("load::threads_", index);
}
inline std::string thread_line(const std::string& check, int thread, int line) {
  return check + " thread " + std::to_string(thread) + " line " + std::to_string(line) + "\n";
}

// Checks that run beside late::a_leaves_a_printer and print one line each.
inline constexpr std::size_t kLateOwnChecks = 40;
inline std::string late_own_name(std::size_t index) {
  return numbered("late::own_", index);
}

// Entries of the fixture's table that are not generated above.
inline constexpr std::size_t kFixedChecks = 48;
inline constexpr std::size_t kTableSize =
    kFixedChecks + kTrivialChecks + kThreadedChecks + kLateOwnChecks;

}  // namespace faults
