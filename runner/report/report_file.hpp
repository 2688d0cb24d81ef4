// A report file that readers see whole or not at all: written to a
// temporary file beside it and renamed into place when complete.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "runner/model/result.hpp"
#include "runner/output.hpp"

namespace runner::report {

class ReportFile final : public Output {
 public:
  // Creates the temporary file "{folder}/.{name}.XXXXXX" beside `path`
  // (mode 0666 before the umask, not inherited by child processes). An
  // output error when the folder is missing or not writable.
  [[nodiscard]] static Result<std::unique_ptr<ReportFile>> create(std::string path);

  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Removes the temporary file unless commit() succeeded: an unfinished run
  // leaves `path` as it was.
  ~ReportFile() override;

  // Each write goes to the temporary file at once.
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  [[nodiscard]] std::error_code flush() override { return {}; }

  // Closes the temporary file and renames it to `path`, replacing what was
  // there. The OS error of the close or the rename (the temporary file is
  // then removed).
  [[nodiscard]] std::error_code commit();

  const std::string& path() const { return path_; }
  const std::string& temp_path() const { return temp_path_; }

 private:
  ReportFile(std::string path, std::string temp_path, int fd)
      : path_(std::move(path)), temp_path_(std::move(temp_path)), fd_(fd) {}

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace runner::report
