/*
 * Derives option names from the table; dashed_name reads just the long name, so its effect's row
 * needs one.
 */
#include "runner/options/option_table.hpp"

namespace runner::options {

std::string option_name(const OptionRow& row) {
  if (!row.long_name.empty()) {
    return std::string(row.long_name);
  }
  return std::string(1, row.short_name);
}

std::string dashed_name(Effect effect) {
  return "--" + std::string(row_of(effect).long_name);
}

}  // namespace runner::options
