// The environment as the runner sees it. Only `ProcessEnv` touches the real
// process environment; tests hand in a `MapEnv`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

class Env {
 public:
  virtual ~Env() = default;
  // The variable's value when it is set to valid UTF-8 text (empty counts as
  // set); nullopt when it is absent or not valid text. Read anew each call.
  [[nodiscard]] virtual std::optional<std::string> get(std::string_view name) const = 0;
};

class ProcessEnv final : public Env {
 public:
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;
};

class MapEnv final : public Env {
 public:
  MapEnv() = default;
  MapEnv(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace runner
