// A source position taken at the call site. It is std::source_location
// where the standard library provides it (GCC 12); clang 14 cannot compile
// that against GCC 12's library, so there the compiler's builtins fill in.
// Both honour -ffile-prefix-map, which keeps paths relative to the repository.
#pragma once

#include <cstdint>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace runner {

class SourceLocation {
 public:
#if defined(__cpp_lib_source_location)
  static constexpr SourceLocation current(
      std::source_location here = std::source_location::current()) noexcept {
    return SourceLocation(here.file_name(), here.line(), here.column());
  }
#else
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    return SourceLocation(file, line, column);
  }
#endif

  constexpr SourceLocation() noexcept = default;
  constexpr SourceLocation(const char* file, std::uint_least32_t line,
                           std::uint_least32_t column) noexcept
      : file_(file), line_(line), column_(column) {}

  constexpr const char* file_name() const noexcept {
    return file_;
  }
  constexpr std::uint_least32_t line() const noexcept {
    return line_;
  }
  constexpr std::uint_least32_t column() const noexcept {
    return column_;
  }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace runner
