// A small library for the doctest sample that tools/port/compare.py ports.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sample {

// A last-in, first-out stack over a vector whose back is the top, so neither push nor pop shifts
// the other elements.
template <class T>
class Stack {
 public:
  void push(T value) { items_.push_back(std::move(value)); }
  T pop() {
    if (items_.empty()) {
      throw std::out_of_range("pop from an empty stack");
    }
    // The value is moved out first because pop_back destroys its slot.
    T value = std::move(items_.back());
    items_.pop_back();
    return value;
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<T> items_;
};

inline int parse_digit(char c) {
  if (c < '0' || c > '9') {
    throw std::invalid_argument(std::string("not a digit: ") + c);
  }
  // Digits are contiguous, so '7' - '0' gives 7.
  return c - '0';
}

}  // namespace sample
