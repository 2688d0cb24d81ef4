// Writing a whole byte string to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace runner {

// Writes all of `bytes` to `fd`, retrying interrupted and short writes.
// Returns 0, or the errno of the write that failed. Async-signal-safe, so the
// crash handlers use it too.
[[nodiscard]] inline int write_all(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace runner
