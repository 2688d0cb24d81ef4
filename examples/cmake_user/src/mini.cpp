/*
 * Each function checks for empty input or builds its result in one pass: Euclid's remainder loop,
 * a slug built byte by byte, an average, and a pop that throws before it touches the empty vector.
 */
#include "mini.hpp"

#include <cctype>

namespace mini {

unsigned gcd(unsigned a, unsigned b) {
  while (b != 0) {
    const unsigned r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::string slugify(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) {
      // Written only once a next word starts, so "a b--" gives "a-b".
      if (gap && !out.empty()) {
        out += '-';
      }
      gap = false;
      out += static_cast<char>(std::tolower(u));
    } else {
      gap = true;
    }
  }
  return out;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) {
    throw std::invalid_argument("mean of no values");
  }
  double sum = 0;
  for (const double v : values) {
    sum += v;
  }
  return sum / static_cast<double>(values.size());
}

int Stack::pop() {
  if (values_.empty()) {
    throw std::out_of_range("empty stack");
  }
  const int top = values_.back();
  values_.pop_back();
  return top;
}

}  // namespace mini
