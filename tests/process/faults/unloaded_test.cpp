// Checks registered by a library that was loaded and unloaded again before
// the run: they leave the table with it, and the run goes on without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/process/faults/child.hpp"
#include "tests/process/faults/report_text.hpp"

namespace faults {
namespace {

TEST(FaultsUnloaded, ChecksOfAnUnloadedLibraryLeaveTheTable) {
  struct Case {
    std::string plugin;  // FAULTS_PLUGIN, or empty for none
    std::vector<Finished> results;
    std::string listed;
  };
  const Case cases[] = {
      {"", {{"own::passes", "ok", ""}}, "own::passes: test\n\n1 test, 0 benchmarks\n"},
      {"keep",
       {{"own::passes", "ok", ""},
        {"plugin::first", "ok", "the plugin's first check\n"},
        {"plugin::second", "ok", ""}},
       "own::passes: test\nplugin::first: test\nplugin::second: test\n\n3 tests, 0 benchmarks\n"},
      {"unload", {{"own::passes", "ok", ""}}, "own::passes: test\n\n1 test, 0 benchmarks\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("FAULTS_PLUGIN=" + c.plugin);
    std::vector<std::string> env;
    if (!c.plugin.empty()) {
      env.push_back("FAULTS_PLUGIN=" + c.plugin);
    }
    for (const bool list : {false, true}) {
      ChildLaunch launch;
      launch.path = UNLOADED_PROGRAM_PATH;
      launch.args = {"unloaded_program", "--show-output", "--test-threads", "1"};
      if (list) {
        launch.args.push_back("--list");
      }
      launch.env = base_env(env);
      const ChildEnd child = run_child(launch);
      EXPECT_FALSE(child.timed_out);
      EXPECT_EQ(child.signal, std::nullopt);
      EXPECT_EQ(child.exit_status, 0);
      RunText run;
      run.total = c.results.size();
      run.show_output = true;
      run.results = c.results;
      EXPECT_EQ(masked(child.out), list ? c.listed : pretty_report(run));
      EXPECT_EQ(child.err, "");
    }
  }
}

}  // namespace
}  // namespace faults
