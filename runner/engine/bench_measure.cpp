/*
 * Times a benchmark routine in batches and turns the timings into the outcome of a check. The
 * entry's body runs under a capture scope and hands its routine to the bencher, which first
 * calibrates a batch size and then stores one per-iteration time per batch. Those times are
 * summarized only after the body has returned without a failure or skip.
 */
#include "runner/engine/bench_measure.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include "runner/engine/body.hpp"
#include "runner/engine/capture.hpp"
#include "runner/model/skipped.hpp"

namespace runner::engine {
namespace {

// Keeps calibration finite for a routine the clock cannot resolve.
constexpr std::uint64_t kMaxIterations = std::uint64_t{1} << 32;

}  // namespace

BenchSamples summarize_samples(std::vector<double> per_iteration_ns, std::uint64_t bytes) {
  BenchSamples samples;
  if (per_iteration_ns.empty()) {
    return samples;
  }
  // Both the median and the deviation below read positions in sorted order.
  std::sort(per_iteration_ns.begin(), per_iteration_ns.end());
  const std::size_t n = per_iteration_ns.size();
  samples.median = n % 2 == 1 ? per_iteration_ns[n / 2]
                              : (per_iteration_ns[n / 2 - 1] + per_iteration_ns[n / 2]) / 2;
  samples.deviation = per_iteration_ns.back() - per_iteration_ns.front();
  samples.sum = std::accumulate(per_iteration_ns.begin(), per_iteration_ns.end(), 0.0);
  if (bytes != 0) {
    // The fraction is dropped before dividing: 4096 bytes at a median of 512.5 ns give 4096000 /
    // 512 = 8000.
    const auto whole_median = static_cast<std::uint64_t>(samples.median);
    samples.mib_per_second = bytes * 1000 / std::max<std::uint64_t>(1, whole_median);
  }
  return samples;
}

void MeasuringBencher::run(Routine routine) {
  const auto time_batch = [&](std::uint64_t iterations) {
    const auto start = clock_.now();
    for (std::uint64_t i = 0; i < iterations; ++i) {
      routine.call(routine.context);
    }
    return clock_.now() - start;
  };

  std::uint64_t iterations = 1;
  // With a 1 ms target and 300 ns per call, 2048 calls fall short and 4096 are kept.
  while (time_batch(iterations) < plan_.sample_time && iterations < kMaxIterations) {
    iterations *= 2;
  }

  per_iteration_.clear();
  // Taken after calibration, whose time therefore does not count against the budget.
  const auto start = clock_.now();
  while (per_iteration_.size() < plan_.samples) {
    const auto elapsed = time_batch(iterations);
    per_iteration_.push_back(static_cast<double>(elapsed.count()) /
                             static_cast<double>(iterations));
    if (clock_.now() - start >= plan_.budget) {
      break;
    }
  }
}

CompletedCheck measure_benchmark(const CheckEntry& entry, bool capture, const MonotonicClock& clock,
                                 const BenchPlan& plan) {
  auto buffer = std::make_shared<CaptureBuffer>(std::string(entry.desc.name));
  MeasuringBencher bencher(clock, plan);
  const std::function<void(Bencher&)> routine = entry.bench;
  std::optional<BodyStop> stop;
  {
    // Closing this scope flushes the thread's batched prints into the buffer, so it must end
    // before take().
    const CaptureScope scope(buffer, capture);
    stop = call_body([&] { routine(bencher); });
  }
  CompletedCheck done{entry.desc, {}, std::nullopt, buffer->take()};
  if (stop && stop->skipped) {
    done.outcome = CheckOutcome::ignored();
    done.desc.ignore_message = kept_reason(stop->text);
    done.output.clear();
  } else {
    done.outcome = stop ? CheckOutcome::failed() : CheckOutcome::measured(bencher.samples());
  }
  return done;
}

}  // namespace runner::engine
