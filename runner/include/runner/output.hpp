// Where reports go. Sinks write only through Output, never to std::cout.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace runner {

class Output {
 public:
  virtual ~Output() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::error_code flush() = 0;
  // The pieces one after another, as one write. An output that can hand
  // them on without joining them (a descriptor, with writev) overrides this,
  // so that large text is not copied to be written.
  [[nodiscard]] virtual std::error_code write_pieces(std::span<const std::string_view> pieces) {
    std::string joined;
    for (const std::string_view piece : pieces) {
      joined += piece;
    }
    return write(joined);
  }
};

}  // namespace runner
