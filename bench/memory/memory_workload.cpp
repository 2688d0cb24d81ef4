// The child processes of memory_bench: a table of generated checks handed to
// the runner. MEMBENCH_CHECKS sets the number of checks, MEMBENCH_BODY what
// each one does: "pass" (nothing), "lines" (10 KiB to std::cout, 160 lines of
// 64 bytes), "quiet" (the same loop with the printing left out), "big"
// (MEMBENCH_BYTES bytes to std::cout in 64 KiB lines) and "big_fail" (the
// same, then a failure with a message).
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/failure.hpp"
#include "runner/run_main.hpp"

namespace {

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

const std::size_t g_big_bytes = env_size("MEMBENCH_BYTES", 200'000'000);
const std::string g_line = std::string(63, 'x') + '\n';
volatile std::size_t g_sink = 0;

void pass() {}

void lines() {
  for (int i = 0; i < 160; ++i) {
    std::cout << std::string_view(g_line).substr(0, 63) << '\n';
  }
}

void quiet() {
  for (int i = 0; i < 160; ++i) {
    g_sink = g_sink + std::string_view(g_line).substr(0, 63).size();
  }
}

void big() {
  const std::string piece = std::string(64 * 1024 - 1, 'y') + '\n';
  for (std::size_t done = 0; done < g_big_bytes; done += piece.size()) {
    std::cout << piece;
  }
}

void big_fail() {
  big();
  throw runner::CheckFailure("printed a lot");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = env_size("MEMBENCH_CHECKS", 1);
  const char* body_text = std::getenv("MEMBENCH_BODY");
  const std::string_view body = body_text != nullptr ? body_text : "pass";
  runner::CheckFn fn = pass;
  if (body == "lines") {
    fn = lines;
  } else if (body == "quiet") {
    fn = quiet;
  } else if (body == "big") {
    fn = big;
  } else if (body == "big_fail") {
    fn = big_fail;
  }
  // Names in one block, as a compiled table keeps them; zero-padded so that
  // table order is name order.
  constexpr std::size_t kNameLength = 24;
  std::string names(count * kNameLength, ' ');
  std::vector<runner::CheckEntry> table(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "mod_" + std::to_string(i % 97) + "::check_";
    std::string number = std::to_string(i);
    name += std::string(10 - number.size(), '0') + number;
    name.resize(kNameLength, '_');
    names.replace(i * kNameLength, kNameLength, name);
  }
  for (std::size_t i = 0; i < count; ++i) {
    table[i].desc.name = std::string_view(names).substr(i * kNameLength, kNameLength);
    table[i].desc.source_path = "bench/memory/memory_workload.cpp";
    table[i].check = fn;
  }
  std::sort(table.begin(), table.end(),
            [](const runner::CheckEntry& a, const runner::CheckEntry& b) {
              return a.desc.name < b.desc.name;
            });
  const int status = runner::run_main(table, argc, argv);
  std::cout.flush();
  std::_Exit(status);
}
