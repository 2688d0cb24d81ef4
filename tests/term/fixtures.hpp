// Shared fixtures of the terminal tests: temporary directories, commands,
// hand-built compiled entries and the system's terminal database.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace term_test {

namespace fs = std::filesystem;

using test_support::TempDir;

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
};

// Runs `command` through the shell and collects its standard output.
inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    result.out.append(buf, n);
  }
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// Single-quotes a word for the shell.
inline std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Compiles terminfo source text into the database directory `dir`.
inline void compile_entry(const fs::path& dir, std::string_view source, bool extended) {
  const fs::path src = dir / "entry.src";
  write_file(src, source);
  const std::string cmd = std::string("tic ") + (extended ? "-x " : "") + "-o " +
                          shell_quote(dir.string()) + " " + shell_quote(src.string()) + " 2>&1";
  CommandResult r = run_command(cmd);
  fs::remove(src);
  if (r.status != 0) {
    throw std::runtime_error("tic failed: " + r.out);
  }
}

// The fields of a legacy-format entry, written as given, so that tests can
// break any one of them.
struct EntryFields {
  std::string names = "orvex-t|hand-built test entry";
  std::vector<std::uint8_t> booleans;
  std::vector<std::int16_t> numbers;
  std::vector<std::int16_t> string_offsets;
  std::string table;  // NULs included
};

inline void put16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

inline std::vector<std::uint8_t> build_entry(const EntryFields& f) {
  std::vector<std::uint8_t> out;
  put16(out, 0432);
  put16(out, static_cast<int>(f.names.size() + 1));
  put16(out, static_cast<int>(f.booleans.size()));
  put16(out, static_cast<int>(f.numbers.size()));
  put16(out, static_cast<int>(f.string_offsets.size()));
  put16(out, static_cast<int>(f.table.size()));
  out.insert(out.end(), f.names.begin(), f.names.end());
  out.push_back(0);
  out.insert(out.end(), f.booleans.begin(), f.booleans.end());
  if (out.size() % 2 != 0) {
    out.push_back(0);
  }
  for (std::int16_t n : f.numbers) {
    put16(out, n);
  }
  for (std::int16_t o : f.string_offsets) {
    put16(out, o);
  }
  out.insert(out.end(), f.table.begin(), f.table.end());
  return out;
}

// A small valid entry naming itself `names`.
inline std::vector<std::uint8_t> simple_entry(const std::string& names) {
  EntryFields f;
  f.names = names;
  f.booleans = {0, 1};         // am
  f.numbers = {80};            // cols
  f.string_offsets = {-1, 0};  // bel
  f.table = std::string("\a", 2);
  return build_entry(f);
}

// The directories of the system's terminal database that exist here.
inline std::vector<fs::path> system_database_dirs() {
  std::vector<fs::path> dirs;
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    if (fs::is_directory(d)) {
      dirs.emplace_back(d);
    }
  }
  return dirs;
}

struct DatabaseEntry {
  fs::path dir;  // the database directory
  std::string name;
  fs::path file;
};

// Every entry file of the system database (symbolic links included).
inline std::vector<DatabaseEntry> system_database_entries() {
  std::vector<DatabaseEntry> entries;
  for (const fs::path& dir : system_database_dirs()) {
    for (const auto& sub : fs::directory_iterator(dir)) {
      if (!sub.is_directory()) {
        continue;
      }
      for (const auto& file : fs::directory_iterator(sub.path())) {
        if (file.is_regular_file()) {
          entries.push_back({dir, file.path().filename().string(), file.path()});
        }
      }
    }
  }
  return entries;
}

}  // namespace term_test
