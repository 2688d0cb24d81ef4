// Measuring benchmark routines in bench mode, and the single call that runs
// a benchmark routine as a check.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/model/outcome.hpp"

namespace runner::engine {

// How a routine is sampled: the iteration count is doubled until one batch
// takes at least `sample_time`; then batches of that count are timed,
// `samples` of them, or fewer once `budget` is spent (at least one).
struct BenchPlan {
  std::chrono::nanoseconds sample_time{std::chrono::milliseconds(1)};
  std::size_t samples = 50;
  std::chrono::nanoseconds budget{std::chrono::seconds(3)};
};

// median (the middle value, or the mean of the middle two), deviation
// (maximum minus minimum), sum of the per-iteration values, and
// bytes * 1000 / max(1, whole median ns) as MB/s (0 without bytes). All zero
// when there is no sample.
[[nodiscard]] BenchSamples summarize_samples(std::vector<double> per_iteration_ns,
                                             std::uint64_t bytes);

// The Bencher of bench mode: each iter() samples the routine by `plan`; the
// figures of the last iter() call are kept.
class MeasuringBencher final : public Bencher {
 public:
  MeasuringBencher(const MonotonicClock& clock, BenchPlan plan) : clock_(clock), plan_(plan) {}
  [[nodiscard]] BenchSamples samples() const { return summarize_samples(per_iteration_, bytes()); }

 protected:
  void run(Routine routine) override;

 private:
  const MonotonicClock& clock_;
  BenchPlan plan_;
  std::vector<double> per_iteration_;
};

// The Bencher of a benchmark run as a check: iter() calls the routine once.
class SingleCallBencher final : public Bencher {
 protected:
  void run(Routine routine) override { routine.call(routine.context); }
};

// Measures a Benchmark entry on the calling thread, capturing what it prints
// when `capture` is on: Measured, or Failed when the routine stops with a
// failure (its notice then is in the output). Never carries an exec time.
[[nodiscard]] CompletedCheck measure_benchmark(const CheckEntry& entry, bool capture,
                                               const MonotonicClock& clock,
                                               const BenchPlan& plan = {});

}  // namespace runner::engine
