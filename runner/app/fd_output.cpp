#include "runner/app/fd_output.hpp"

#include "runner/engine/dying.hpp"
#include "runner/model/write_all.hpp"

namespace runner {

FdOutput::~FdOutput() {
  (void)flush();
}

std::error_code FdOutput::write(std::string_view bytes) {
  pending_.append(bytes);
  if (bytes.find('\n') != std::string_view::npos) {
    return flush();
  }
  return {};
}

std::error_code FdOutput::flush() {
  if (pending_.empty()) {
    return {};
  }
  // A check that is crashing the process writes its output and notice
  // alone; the report waits rather than land in the middle of them.
  const RealWriteScope real_write;
  const int err = write_all(fd_, pending_);
  pending_.clear();  // a failed stream stays failed; do not resend
  if (err != 0) {
    return {err, std::system_category()};
  }
  return {};
}

}  // namespace runner
