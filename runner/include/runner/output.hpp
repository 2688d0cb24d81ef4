// Where reports go. Sinks write only through Output, never to std::cout.
#pragma once

#include <string_view>
#include <system_error>

namespace runner {

class Output {
 public:
  virtual ~Output() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::error_code flush() = 0;
};

}  // namespace runner
