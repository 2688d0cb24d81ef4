// A tiny library for the example's checks to exercise.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mini {

// The greatest common divisor; gcd(0, 0) is 0.
[[nodiscard]] unsigned gcd(unsigned a, unsigned b);

// Lower-case letters and digits, runs of anything else as one "-", none at
// either end: slugify("Hello, World!") is "hello-world".
[[nodiscard]] std::string slugify(std::string_view text);

// The arithmetic mean; throws std::invalid_argument for no values.
[[nodiscard]] double mean(const std::vector<double>& values);

// A stack whose pop on empty throws std::out_of_range("empty stack").
class Stack {
 public:
  void push(int value) { values_.push_back(value); }
  int pop();
  [[nodiscard]] std::size_t size() const { return values_.size(); }

 private:
  std::vector<int> values_;
};

}  // namespace mini
