// Wraps the system's terminal library for the tests.
#include "tests/term/tinfo_oracle.hpp"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string>
#include <variant>

namespace term_test {
namespace {

// The array must end in a null pointer, which is the only stop condition; the names are copied
// out.
std::vector<std::string> collect(NCURSES_CONST char* const* names) {
  std::vector<std::string> out;
  for (; *names != nullptr; ++names) {
    out.emplace_back(*names);
  }
  return out;
}

// Builds one format that pushes 0 and pops it into each static variable in turn, starting with
// %{0}%PA for A.
void clear_static_vars() {
  std::string clear;
  for (char v = 'A'; v <= 'Z'; ++v) {
    clear += "%{0}%P";
    clear += v;
  }
  (void)tparm(clear.c_str(), 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L);
}

}  // namespace

std::vector<std::string> oracle_boolean_names() {
  return collect(boolnames);
}
std::vector<std::string> oracle_number_names() {
  return collect(numnames);
}
std::vector<std::string> oracle_string_names() {
  return collect(strnames);
}

std::optional<std::string> oracle_expand(const std::string& capability,
                                         std::span<const runner::term::Param> params) {
  long args[9] = {};
  // tparm takes nine parameters here, so later entries are ignored and unfilled slots stay 0.
  for (std::size_t i = 0; i < 9 && i < params.size(); ++i) {
    if (const auto* n = std::get_if<std::int32_t>(&params[i])) {
      args[i] = *n;
    } else {
      // The address is borrowed from params, whose strings must outlive the tparm call below.
      args[i] = reinterpret_cast<long>(std::get<std::string>(params[i]).c_str());
    }
  }
  // Must run before the real expansion: tparm returns a pointer into storage that a later call may
  // overwrite.
  clear_static_vars();
  const char* out = tparm(capability.c_str(), args[0], args[1], args[2], args[3], args[4], args[5],
                          args[6], args[7], args[8]);
  if (out == nullptr) {
    return std::nullopt;
  }
  return std::string(out);
}

Loaded oracle_load(const std::string& dir, const std::string& name) {
  // Drop the previous terminal so that a non-null cur_term after setupterm can only come from this
  // load.
  if (cur_term != nullptr) {
    del_curterm(cur_term);
    cur_term = nullptr;
  }
  // Screen size from the environment or the tty would replace lines/cols.
  use_env(FALSE);
  setenv("TERMINFO", dir.c_str(), 1);
  int err = 0;
  const int rc = setupterm(name.c_str(), -1, &err);
  unsetenv("TERMINFO");
  // A hard-copy entry sets err to 1 but returns ERR, so err decides whether it loaded and rc
  // separates Yes from Hardcopy.
  if (err != 1 || cur_term == nullptr) {
    return Loaded::No;
  }
  return rc == OK ? Loaded::Yes : Loaded::Hardcopy;
}

std::optional<bool> oracle_flag(const std::string& cap) {
  const int v = tigetflag(cap.c_str());
  // 0 means absent or cancelled, -1 not a boolean capability.
  if (v <= 0) {
    return std::nullopt;
  }
  return true;
}

std::optional<int> oracle_number(const std::string& cap) {
  const int v = tigetnum(cap.c_str());
  // Zero is a valid value; -1 means absent or cancelled, -2 not numeric.
  if (v < 0) {
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> oracle_string(const std::string& cap) {
  const char* v = tigetstr(cap.c_str());
  // The library returns the pointer value -1 when cap is not a string capability, so a null test
  // alone would let it be dereferenced.
  if (v == nullptr || v == reinterpret_cast<const char*>(-1)) {
    return std::nullopt;
  }
  return std::string(v);
}

}  // namespace term_test
