#include "fuzz/fuzz_tparm/ncurses_oracle.hpp"

#include <term.h>

#include <cstddef>
#include <string>
#include <variant>

namespace fuzz {
namespace {

// tiparm reads each parameter as long or as char*, as its own analysis of
// the string says; one call per combination passes each with its real type.
template <std::size_t I, class... Args>
char* call(const char* capability, const std::array<runner::term::Param, 9>& params, Args... args) {
  if constexpr (I == std::tuple_size_v<std::array<runner::term::Param, 9>>) {
    return tiparm(capability, args...);
  } else if (const auto* text = std::get_if<std::string>(&params[I])) {
    return call<I + 1>(capability, params, args..., text->c_str());
  } else {
    return call<I + 1>(capability, params, args...,
                       static_cast<long>(std::get<std::int32_t>(params[I])));
  }
}

}  // namespace

std::optional<std::string> ncurses_expand(const std::string& capability,
                                          const std::array<runner::term::Param, 9>& params) {
  const char* result = call<0>(capability.c_str(), params);
  if (result == nullptr) {
    return std::nullopt;
  }
  return std::string(result);
}

}  // namespace fuzz
