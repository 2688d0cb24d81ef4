// A private folder for the files of one test. Tests of two checkouts, of two
// users or of one suite started twice run at the same time on one machine;
// a folder made fresh for each of them keeps their files apart.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

// Where private folders go: TEST_TMPDIR when set and not empty, else the
// system's temporary folder (TMPDIR, else /tmp).
inline std::filesystem::path temp_root() {
  const char* test_tmpdir = std::getenv("TEST_TMPDIR");
  if (test_tmpdir != nullptr && *test_tmpdir != '\0') {
    return test_tmpdir;
  }
  return std::filesystem::temp_directory_path();
}

// A folder created fresh (mkdtemp, mode 0700) under temp_root(), removed with
// everything in it at the end of its scope. `label` starts its name, so a
// folder left behind by a killed test says whose it was.
class TempDir {
 public:
  explicit TempDir(std::string_view label = "orvex") {
    std::string pattern = (temp_root() / (std::string(label) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a folder like " + pattern);
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may leave a folder without write permission behind; its owner
    // can grant it back, so that removing what it holds cannot fail.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }
  // The path of `name` inside the folder; nothing is created.
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }
  // Writes `bytes` to the file `name` inside the folder and returns its path;
  // throws when the file cannot be written.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path target = path_ / name;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      throw std::runtime_error("cannot write " + target.string());
    }
    return target;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
