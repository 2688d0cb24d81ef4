// A value, or why the listing or run stops: every layer of the runner hands
// its early ends up through this one type, which only run_main turns into
// words and a status.
#pragma once

#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "runner/model/fatal_error.hpp"

namespace runner {

// Writing a report, the listing or the log file failed; nothing more was
// written after it.
struct OutputFailure {
  std::error_code error;
};

// Why a listing or a run stops before its end.
using Stop = std::variant<OutputFailure, FatalError>;

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, Stop> && !std::is_same_v<T, FatalError> &&
                !std::is_same_v<T, OutputFailure>);

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}   // NOLINT: implicit
  Result(Stop stop) : state_(std::in_place_index<1>, std::move(stop)) {}  // NOLINT: implicit
  Result(FatalError fatal)                                                // NOLINT: implicit
      : state_(std::in_place_index<1>, std::move(fatal)) {}
  Result(OutputFailure failure)  // NOLINT: implicit
      : state_(std::in_place_index<1>, failure) {}

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only when !ok().
  [[nodiscard]] const Stop& stop() const& { return std::get<1>(state_); }
  [[nodiscard]] Stop&& stop() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Stop> state_;
};

// Nothing, or why the run stops.
struct Done {};
using Status = Result<Done>;
inline Status done() {
  return Done{};
}

// An output error as a Status: none for an empty code.
inline Status output_status(std::error_code ec) {
  if (ec) {
    return OutputFailure{ec};
  }
  return Done{};
}

}  // namespace runner
