/*
 * Turns an error code into one line of text, with a symbolic kind added when the code is an errno
 * value.
 */
#include "runner/model/io_error.hpp"

#include <cerrno>
#include <string_view>

namespace runner {
namespace {

std::string_view kind_of(int code) {
  switch (code) {
  case EPIPE:
    return "BrokenPipe";
  case ENOSPC:
    return "StorageFull";
  case ENOENT:
    return "NotFound";
  case EACCES:
  case EPERM:
    return "PermissionDenied";
  case EROFS:
    return "ReadOnlyFilesystem";
  case EISDIR:
    return "IsADirectory";
  case ENOTDIR:
    return "NotADirectory";
  case EBADF:
    return "BadFileDescriptor";
  case EINTR:
    return "Interrupted";
  case EAGAIN:
    // EWOULDBLOCK has the same value on Linux, so a case of its own would be a duplicate label.
    return "WouldBlock";
  case EEXIST:
    return "AlreadyExists";
  case EINVAL:
    return "InvalidInput";
  case EFBIG:
    return "FileTooLarge";
  case EIO:
    return "InputOutput";
  case ENOMEM:
    return "OutOfMemory";
  case ETIMEDOUT:
    return "TimedOut";
  default:
    return "Uncategorized";
  }
}

}  // namespace

std::string describe_io_error(const std::error_code& error) {
  // Values of other categories are not errno numbers: a 32 there would wrongly be named
  // BrokenPipe, so the category's name is shown instead of a kind.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return error.message() + " (" + error.category().name() + " error " +
           std::to_string(error.value()) + ")";
  }
  return error.message() + " (os error " + std::to_string(error.value()) + ", kind " +
         std::string(kind_of(error.value())) + ")";
}

}  // namespace runner
