#include "fuzz/fuzz_tparm/ncurses_oracle.hpp"

#include <term.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

// tiparm keeps its analysis of every distinct string it was given, for the
// life of the process (about 240 bytes each): with a new string on almost
// every input, a long fuzzing run would end out of memory. ncurses lets go
// of that cache when a terminal is deleted, so one is set up and deleted
// again now and then. tiparm itself always runs without a current terminal,
// as before.
constexpr unsigned kCallsPerRelease = 4096;

void release_tiparm_cache() {
  int status = 0;
  if (setupterm("dumb", -1, &status) != 0 /* OK */ || cur_term == nullptr) {
    std::fprintf(stderr,
                 "fuzz_tparm: no terminal entry \"dumb\" (status %d): tiparm's cache "
                 "cannot be released\n",
                 status);
    std::abort();
  }
  del_curterm(cur_term);  // also makes the current terminal null again
}

}  // namespace

std::optional<std::string> ncurses_expand(const std::string& capability,
                                          const std::array<runner::term::Param, 9>& params) {
  static unsigned calls = 0;
  if (++calls == kCallsPerRelease) {
    calls = 0;
    release_tiparm_cache();
  }
  const char* result = call<0>(capability.c_str(), params);
  if (result == nullptr) {
    return std::nullopt;
  }
  return std::string(result);
}

}  // namespace fuzz
