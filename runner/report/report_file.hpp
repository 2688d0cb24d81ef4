// A report file that readers see whole or not at all. Its place is fixed
// when the run starts (the folder as a descriptor, links followed), so that
// a check that changes the working directory does not move it. A regular
// file, or a name with no file yet, gets each document through a temporary
// file beside it that is renamed into place once complete; the temporary
// exists only while a document is being written. Anything else (a device, a
// FIFO, a terminal) is never replaced: it is opened when the run starts and
// gets the one final document, written in place.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "runner/model/file_place.hpp"
#include "runner/model/result.hpp"
#include "runner/output.hpp"

namespace runner::report {

class ReportFile final : public Output {
 public:
  // Fixes the place of `path` and checks that it can be written: for a
  // regular file, by creating a temporary file beside it and removing it
  // again; anything else is opened for writing now (a FIFO must have its
  // reader). An output error when it cannot (a directory: EISDIR).
  [[nodiscard]] static Result<std::unique_ptr<ReportFile>> create(const std::string& path);

  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Removes an unfinished temporary file: `path` stays as it was.
  ~ReportFile() override;

  // Whether each document replaces the last (a regular file), rather than
  // the file taking one document only.
  [[nodiscard]] bool replaceable() const { return replaceable_; }

  // Starts a document: a new temporary file, mode 0666 before the umask, not
  // inherited by child processes; nothing for a file written in place.
  [[nodiscard]] std::error_code begin();
  // Each write goes to the file at once.
  [[nodiscard]] std::error_code write(std::string_view bytes) override;
  [[nodiscard]] std::error_code flush() override { return {}; }
  // Ends the document: the temporary file is closed and renamed onto the
  // report's name, replacing what was there (on an error it is removed).
  [[nodiscard]] std::error_code commit();

 private:
  ReportFile(FilePlace place, bool replaceable, int fd)
      : place_(std::move(place)), replaceable_(replaceable), fd_(fd) {}
  void drop_temporary();

  FilePlace place_;
  bool replaceable_;
  int fd_ = -1;            // the temporary file, or the file written in place
  std::string temporary_;  // the temporary file's name while it exists
};

}  // namespace runner::report
