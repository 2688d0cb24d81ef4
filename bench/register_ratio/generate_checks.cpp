// Writes the sources of two programs with the same N checks: registered with
// ORVEX_CHECK_IN (in a scrambled order, so that the table must be sorted at
// start), or listed by hand in a sorted constant table.
//
//   generate_checks registered FILE PART PARTS N   one of PARTS files of checks
//   generate_checks table FILE N                   the whole hand-written program
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Check k of n: a permutation of 0..n-1 (n prime to 7919) scrambles the order.
std::size_t scrambled(std::size_t k, std::size_t n) {
  return (k * 7919) % n;
}

std::string module_of(std::size_t i) {
  return "bench_mod" + std::to_string(i % 16);
}

std::string function_of(std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "check_%05zu", i);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: generate_checks registered|table FILE ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::ofstream out(argv[2]);
  if (mode == "registered" && argc == 6) {
    const std::size_t part = std::strtoul(argv[3], nullptr, 10);
    const std::size_t parts = std::strtoul(argv[4], nullptr, 10);
    const std::size_t n = std::strtoul(argv[5], nullptr, 10);
    out << "#include <runner/register.hpp>\n\n";
    for (std::size_t k = part; k < n; k += parts) {
      const std::size_t i = scrambled(k, n);
      out << "ORVEX_CHECK_IN(" << module_of(i) << ", " << function_of(i) << ") {}\n";
    }
  } else if (mode == "table" && argc == 4) {
    const std::size_t n = std::strtoul(argv[3], nullptr, 10);
    out << "#include <array>\n\n#include \"runner/main.hpp\"\n\n";
    for (std::size_t i = 0; i < n; ++i) {
      out << "namespace " << module_of(i) << " { static void " << function_of(i) << "() {} }\n";
    }
    std::vector<std::pair<std::string, std::size_t>> names;
    for (std::size_t i = 0; i < n; ++i) {
      names.emplace_back(module_of(i) + "::" + function_of(i), i);
    }
    std::sort(names.begin(), names.end());
    out << "\nconstexpr std::array<runner::CheckEntry, " << n << "> kTable{{\n";
    for (const auto& [name, i] : names) {
      // The fields a registered check fills in too.
      out << "    {{.name = \"" << name << "\", .source_path = __FILE__, .start_line = " << i + 1
          << ", .start_col = 1, .end_line = " << i + 1 << ", .end_col = 1}, "
          << "runner::BodyKind::Check, &" << name << ", nullptr},\n";
    }
    out << "}};\n\nint main(int argc, char** argv) { runner::run_and_exit(kTable, argc, argv); }\n";
  } else {
    std::fprintf(stderr, "generate_checks: bad arguments\n");
    return 2;
  }
  return out ? 0 : 1;
}
