// The seam between deciding which check runs when (the scheduler) and how a
// check is run (an executor): a thread per check today, another policy in a
// file of its own behind the same two calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/check.hpp"
#include "runner/clock.hpp"
#include "runner/model/fatal_error.hpp"
#include "runner/model/outcome.hpp"
#include "runner/model/time.hpp"

namespace runner::engine {

class CaptureBuffer;

// What a check's thread needs to know; copied into the thread.
struct ExecSettings {
  bool capture = true;              // !no_capture
  std::optional<TimeOptions> time;  // measure exec times; --ensure-time limit
};

// Runs one Check or BenchmarkAsCheck body on the calling thread: capture on
// when asked, the instant noted when timed, the body called once, the
// outcome decided, the captured bytes copied into `output`. A body that ends
// its thread (pthread_exit, cancellation) never returns here: its failure is
// handed to `on_thread_end` instead, and the thread goes on ending.
// `buffer`, when given, is the capture to use, so that another thread can
// read what the check printed so far.
[[nodiscard]] CompletedCheck execute_check(
    const CheckEntry& entry, const ExecSettings& settings, const MonotonicClock& clock,
    const std::function<void(CompletedCheck)>& on_thread_end = {},
    std::shared_ptr<CaptureBuffer> buffer = nullptr);

struct RunningCheck {
  CheckDesc desc;
  std::string output;
};

// One finished check on its way to the runner; `slot` is its place in the list.
struct ResultMessage {
  std::size_t slot = 0;
  CompletedCheck done;
};

// Called on the runner's thread only, which alone decides how many checks
// run at once. Checks that are started and not yet handed back keep running
// when the executor is destroyed (fail-fast abandons them); what they use
// must outlive them.
class Executor {
 public:
  virtual ~Executor() = default;
  // Starts `entry` as the check in `slot` of the list; the entry must
  // outlive the run. Whether the check could start is known when this
  // returns: an ignored entry's result is ready at once, a check refused a
  // thread for the moment has run on the calling thread to its end, and any
  // other refusal is a fatal error, with nothing started.
  [[nodiscard]] virtual std::optional<FatalError> start(std::size_t slot,
                                                        const CheckEntry& entry) = 0;
  // Appends to `out`, in arrival order, every result that is ready, each
  // check's thread ended; waits for the first at most `timeout` (forever when
  // nullopt, not at all when zero) and appends nothing when the time ran out
  // first.
  virtual void wait(std::optional<std::chrono::nanoseconds> timeout,
                    std::vector<ResultMessage>& out) = 0;
  // The checks started and not yet handed back, in the order they started,
  // each with the output it captured so far (a lone writer's last few KiB
  // may still sit in its thread's batch).
  [[nodiscard]] virtual std::vector<RunningCheck> running() const { return {}; }
};

}  // namespace runner::engine
