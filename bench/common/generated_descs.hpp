// Generated check descriptors for the report benchmarks: names spread over
// 97 modules, kept alive beside the descriptors that view them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runner/check.hpp"

namespace bench {

struct GeneratedDescs {
  std::vector<std::string> names;
  std::vector<runner::CheckDesc> descs;
};

// The same `n` descriptors on every call with that `n`; rebuilt when `n` changes.
inline const GeneratedDescs& generated_descs(std::size_t n) {
  static GeneratedDescs table;
  if (table.descs.size() != n) {
    table.names.clear();
    table.descs.clear();
    table.names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      table.names.push_back("module_" + std::to_string(i % 97) + "::check_number_" +
                            std::to_string(i));
    }
    table.descs.reserve(n);
    for (const std::string& name : table.names) {
      runner::CheckDesc desc;
      desc.name = name;
      desc.source_path = "crates/orvex-elf/src/lib.cpp";
      table.descs.push_back(desc);
    }
  }
  return table;
}

}  // namespace bench
