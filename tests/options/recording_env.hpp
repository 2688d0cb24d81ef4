// An environment for tests that remembers every variable asked for, in
// order, so a test can prove a variable was read, or was not.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/env.hpp"

namespace runner::testing {

class RecordingEnv final : public Env {
 public:
  RecordingEnv() = default;
  explicit RecordingEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      vars_.set(name, value);
    }
  }
  void set(std::string name, std::string value) { vars_.set(std::move(name), std::move(value)); }
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    reads_.emplace_back(name);
    return vars_.get(name);
  }
  const std::vector<std::string>& reads() const { return reads_; }

 private:
  MapEnv vars_;
  mutable std::vector<std::string> reads_;
};

}  // namespace runner::testing
