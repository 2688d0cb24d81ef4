// Every scripted scenario against its approved output, with colour off; the
// same scenarios check the flush after every operation and the stop at the
// first output error.
//
// ORVEX_UPDATE_GOLDEN=1 rewrites the files from the current output; review
// every changed file like code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runner/report/console_out.hpp"
#include "tests/report/console/scenarios.hpp"
#include "tests/support/outputs.hpp"

namespace runner::testing {
namespace {

std::string golden_path(std::string_view name) {
  const char* root = std::getenv("ORVEX_SOURCE_DIR");
  std::string path = root != nullptr ? root : ".";
  path.append("/tests/report/console/testdata/");
  path.append(name);
  path.append(".txt");
  return path;
}

void run_scenario(const Scenario& s, Output& output, std::error_code* error = nullptr) {
  report::ConsoleOut out(output);
  const auto sink = make_sink(s.format, out, s.config);
  FakeRunner runner(*sink);
  s.script(runner);
  if (error != nullptr) {
    *error = runner.error();
  }
}

TEST(Golden, WholeOutputMatches) {
  const bool update = std::getenv("ORVEX_UPDATE_GOLDEN") != nullptr;
  for (const Scenario& s : all_scenarios()) {
    SCOPED_TRACE(s.name);
    StringOutput output;
    std::error_code error;
    run_scenario(s, output, &error);
    ASSERT_FALSE(error) << error.message();
    const std::string path = golden_path(s.name);
    if (update) {
      std::ofstream(path, std::ios::binary) << output.text();
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "missing " << path;
    std::ostringstream want;
    want << file.rdbuf();
    EXPECT_EQ(output.text(), want.str());
  }
}

// Records, after each sink operation, whether bytes were left unflushed.
class PendingOutput final : public Output {
 public:
  std::error_code write(std::string_view bytes) override {
    pending_ += bytes.size();
    return {};
  }
  std::error_code flush() override {
    pending_ = 0;
    return {};
  }
  std::size_t pending() const { return pending_; }

 private:
  std::size_t pending_ = 0;
};

TEST(Golden, EveryOperationEndsFlushed) {
  for (const Scenario& s : all_scenarios()) {
    SCOPED_TRACE(s.name);
    PendingOutput output;
    report::ConsoleOut out(output);
    const auto sink = make_sink(s.format, out, s.config);
    std::size_t operations = 0;
    FakeRunner runner(*sink, [&] {
      ++operations;
      ASSERT_EQ(output.pending(), 0u) << "after operation " << operations;
    });
    s.script(runner);
    EXPECT_GT(operations, 0u);
  }
}

// With the output failing once N bytes are reached, for every N below the
// full length: the error comes back and the operation that met it writes
// nothing after it, so what was written is a prefix of the full output.
TEST(Golden, StopsAtTheFirstOutputError) {
  for (const Scenario& s : all_scenarios()) {
    SCOPED_TRACE(s.name);
    StringOutput full;
    run_scenario(s, full);
    for (std::size_t limit = 0; limit < full.text().size(); ++limit) {
      StringOutput failing(limit);
      std::error_code error;
      run_scenario(s, failing, &error);
      ASSERT_EQ(error, std::make_error_code(std::errc::no_space_on_device)) << "limit " << limit;
      ASSERT_EQ(full.text().compare(0, failing.text().size(), failing.text()), 0)
          << "limit " << limit << " wrote " << failing.text();
    }
  }
}

}  // namespace
}  // namespace runner::testing
