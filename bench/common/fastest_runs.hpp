// A console reporter that also keeps the fastest repetition of each
// benchmark, for the ratio tables the benchmarks print after their run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class FastestRunReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) {
        continue;
      }
      const double time = run.GetAdjustedRealTime();
      auto [it, inserted] = fastest_.emplace(run.run_name.function_name, time);
      if (!inserted && time < it->second) {
        it->second = time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The fastest time of the benchmark `name`, in its own unit, if it ran.
  [[nodiscard]] std::optional<double> fastest(const std::string& name) const {
    const auto it = fastest_.find(name);
    if (it == fastest_.end()) {
      return std::nullopt;
    }
    return it->second;
  }

 private:
  std::map<std::string, double> fastest_;
};

// The body of a benchmark's main: runs the registered benchmarks through
// `reporter`, then `after` (the ratio table). Returns main's exit status.
template <class After>
int run_benchmarks(int argc, char** argv, FastestRunReporter& reporter, After after) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  after();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
