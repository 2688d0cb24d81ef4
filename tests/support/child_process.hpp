// Starting a fixture executable as a child process and collecting what it
// wrote and how it ended.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plumbing_test {

struct ChildResult {
  std::string out;  // everything written to descriptor 1
  std::string err;  // everything written to descriptor 2
  int status = 0;   // as from waitpid
};

// Runs `path` with `args` (argv[0] is `path`) in this process's environment
// without any QUOR_* variable, plus `env`.
ChildResult run_child(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {});

// The lines of `text`, each with its line feed.
std::vector<std::string> lines_of(const std::string& text);

// The 1-based number of the only line of the file at `repo_path` (relative to
// the repository root, ORVEX_SOURCE_DIR) that contains `marker`, and that
// line's text; 0 when no line or more than one does.
std::pair<unsigned, std::string> find_marked_line(const std::string& repo_path,
                                                  const std::string& marker);

}  // namespace plumbing_test
