// Test doubles for the engine: a clock the test drives, a sink that records
// every operation as a line of text, thread factories with failure seams,
// and gates that hold fake check bodies until the test lets them go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runner/clock.hpp"
#include "runner/engine/thread_executor.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/report_sink.hpp"

namespace runner::testing {

// Each reading returns the current time, then moves it on by `step`.
class FakeClock final : public MonotonicClock {
 public:
  explicit FakeClock(std::chrono::nanoseconds step = std::chrono::nanoseconds::zero())
      : step_(step.count()) {}
  std::chrono::nanoseconds now() const override {
    return std::chrono::nanoseconds(now_.fetch_add(step_));
  }
  void advance(std::chrono::nanoseconds by) { now_.fetch_add(by.count()); }

 private:
  mutable std::atomic<std::int64_t> now_{1'000'000'000};
  std::int64_t step_;
};

// Always the same calendar time: 2026-01-01 00:00:00 UTC.
class FixedWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600));
  }
};

// A one-shot latch a body waits on.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A check named `name` at "src/x" whose body is `fn` (by default one that
// passes), every other field at its default.
CheckEntry check_entry(std::string_view name, CheckFn fn = nullptr);

std::string outcome_text(const CheckOutcome& outcome);
std::string counters_text(const RunSummary& summary);

// Records "run_start 3 seed=none", "start NAME", "warning NAME",
// "result NAME OUTCOME [counters]", "finish [counters]" and the discovery
// operations. `fail_on` makes the operation of that index fail with EIO.
class RecordingSink final : public ReportSink {
 public:
  std::error_code on_discovery_start() override { return record("discovery_start"); }
  std::error_code on_check_discovered(const CheckDesc& desc, std::string_view kind) override;
  std::error_code on_discovery_finish(const ListSummary& summary) override;
  std::error_code on_run_start(std::size_t total, std::optional<std::uint64_t> seed) override;
  std::error_code on_check_start(const CheckDesc& desc) override;
  std::error_code on_time_limit_warning(const CheckDesc& desc) override;
  std::error_code on_result(const CheckDesc& desc, const CheckOutcome& outcome,
                            const std::optional<Duration>& exec_time, std::string_view output,
                            const RunSummary& summary) override;
  RunVerdict on_run_finish(const RunSummary& summary) override;
  std::error_code on_tick() override { return record("tick"); }

  std::vector<std::string> events;
  std::vector<CompletedCheck> results;  // as handed to on_result
  std::optional<RunSummary> final_summary;
  std::optional<std::size_t> fail_on;  // index into events
  std::function<void(const CheckDesc&)> on_warning;

 private:
  std::error_code record(std::string event);
};

// Real threads, recording each requested name and stack size in the order
// of the requests (creator threads may call it at once). Read the records
// after the run.
class RecordingFactory final : public ThreadFactory {
 public:
  std::error_code spawn(const std::string& name, std::size_t stack_size, std::function<void()> body,
                        JoinHandle& handle) override;
  std::vector<std::string> names;
  std::vector<std::size_t> stack_sizes;

 private:
  std::mutex mutex_;
};

// Refuses every thread with `error`.
class RefusingFactory final : public ThreadFactory {
 public:
  explicit RefusingFactory(std::errc error) : error_(std::make_error_code(error)) {}
  std::error_code spawn(const std::string&, std::size_t, std::function<void()>,
                        JoinHandle&) override {
    refusals.fetch_add(1);
    return error_;
  }
  std::atomic<int> refusals{0};

 private:
  std::error_code error_;
};

}  // namespace runner::testing
