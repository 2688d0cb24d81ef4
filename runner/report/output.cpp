#include "runner/report/output.hpp"

#include <unistd.h>

#include <cerrno>

#include "runner/engine/dying.hpp"

namespace runner {

FdOutput::~FdOutput() { (void)flush(); }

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
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      pending_.clear();  // a failed stream stays failed; do not resend
      return {err, std::system_category()};
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return {};
}

std::error_code StringOutput::write(std::string_view bytes) {
  if (text_.size() + bytes.size() > fail_after_) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  text_.append(bytes);
  return {};
}

std::error_code StringOutput::flush() {
  ++flushes_;
  return {};
}

}  // namespace runner
