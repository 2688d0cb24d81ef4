// The library side of showing values (runner/show.hpp): the text being built.
#pragma once

#include <string>
#include <string_view>

#include "runner/show.hpp"

namespace runner::detail {

class ValueText {
 public:
  std::string text;
};

// The text of one shown value.
[[nodiscard]] std::string show_text(Shown value);

// `bytes` as a quoted, escaped string literal.
[[nodiscard]] std::string quoted(std::string_view bytes);

// The type named in a __PRETTY_FUNCTION__ of a template with one parameter.
[[nodiscard]] std::string type_in_signature(std::string_view signature);

}  // namespace runner::detail
