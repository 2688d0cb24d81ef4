// Which table entries a listing or a run takes: the name filters, the skip
// texts, the should-panic exclusion and what becomes of ignored entries.
#pragma once

#include <string>
#include <vector>

namespace runner {

enum class IgnoredMode { Exclude, Include, Only };

struct SelectionRules {
  std::vector<std::string> filters;  // any one matching keeps an entry; none keeps all
  bool exact = false;                // texts must equal whole names
  std::vector<std::string> skip;     // any one matching drops an entry
  IgnoredMode ignored_mode = IgnoredMode::Exclude;
  bool exclude_should_panic = false;
};

}  // namespace runner
