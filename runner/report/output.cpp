/*
 * Appends written bytes to a string, refusing whole any write that would pass the limit, and
 * counts flushes.
 */
#include "runner/report/output.hpp"

namespace runner {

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
