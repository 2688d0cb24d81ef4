#include "runner/app/fd_output.hpp"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "runner/engine/dying.hpp"
#include "runner/model/write_all.hpp"

namespace runner::app {

FdOutput::~FdOutput() {
  (void)flush();
}

namespace {

// Writes every piece, in order, retrying interrupted and short writes; 0 or
// the errno of the write that failed.
int writev_all(int fd, std::vector<std::string_view> pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    if (pieces[first].empty()) {
      ++first;
      continue;
    }
    std::vector<iovec> batch;
    for (std::size_t i = first; i < pieces.size() && batch.size() < IOV_MAX; ++i) {
      batch.push_back({const_cast<char*>(pieces[i].data()), pieces[i].size()});
    }
    const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    auto done = static_cast<std::size_t>(n);
    while (first < pieces.size() && done >= pieces[first].size()) {
      done -= pieces[first].size();
      ++first;
    }
    if (first < pieces.size()) {
      pieces[first].remove_prefix(done);
    }
  }
  return 0;
}

// What is held between writes stays small; a large text held once does not
// keep its room for the rest of the run.
constexpr std::size_t kKeptRoom = 64 * 1024;

}  // namespace

std::error_code FdOutput::write(std::string_view bytes) {
  if (bytes.find('\n') == std::string_view::npos) {
    pending_.append(bytes);
    return {};
  }
  if (pending_.empty()) {
    // Nothing held: the bytes go out as they are, without a copy.
    const engine::RealWriteScope real_write;
    if (const int err = write_all(fd_, bytes)) {
      return {err, std::system_category()};
    }
    return {};
  }
  const std::string_view pieces[] = {bytes};
  return write_pieces(pieces);
}

// After a write of what was held: a failed stream stays failed, so nothing
// is sent again.
std::error_code FdOutput::written(int err) {
  pending_.clear();
  if (pending_.capacity() > kKeptRoom) {
    pending_ = std::string();
  }
  if (err != 0) {
    return {err, std::system_category()};
  }
  return {};
}

std::error_code FdOutput::write_pieces(std::span<const std::string_view> pieces) {
  std::vector<std::string_view> all;
  all.reserve(pieces.size() + 1);
  all.emplace_back(pending_);
  all.insert(all.end(), pieces.begin(), pieces.end());
  const engine::RealWriteScope real_write;
  const int err = writev_all(fd_, std::move(all));
  return written(err);
}

std::error_code FdOutput::flush() {
  if (pending_.empty()) {
    return {};
  }
  // A check that is crashing the process writes its output and notice
  // alone; the report waits rather than land in the middle of them.
  const engine::RealWriteScope real_write;
  const int err = write_all(fd_, pending_);
  return written(err);
}

}  // namespace runner::app
