#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runner/engine/bench_measure.hpp"
#include "runner/engine/body.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/executor.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/outcome_rules.hpp"
#include "runner/model/skipped.hpp"

namespace runner::engine {

CompletedCheck execute_check(const CheckEntry& entry, const ExecSettings& settings,
                             const MonotonicClock& clock,
                             const std::function<void(CompletedCheck)>& on_thread_end,
                             std::shared_ptr<CaptureBuffer> buffer) {
  if (!buffer) {
    buffer = std::make_shared<CaptureBuffer>(std::string(entry.desc.name));
  }
  std::function<void()> body;
  if (entry.kind == BodyKind::Check) {
    body = entry.check;
  } else {
    // An empty function (a table entry without a routine) stops the body
    // with std::bad_function_call, which counts as a failure.
    const std::function<void(Bencher&)> routine = entry.bench;
    body = [routine] {
      SingleCallBencher once;
      routine(once);
    };
  }

  std::optional<BodyStop> stop;
  std::optional<Duration> exec_time;
  {
    const CaptureScope scope(buffer, settings.capture);
    std::optional<std::chrono::nanoseconds> started;
    if (settings.time) {
      started = clock.now();
    }
    try {
      stop = call_body(body);
    } catch (...) {
      if (!forced_unwinding_in_flight()) {
        throw;
      }
      // The thread is being ended under the body and will never return a
      // result: hand back the failure now, with what was captured so far.
      write_failure_notice(kThreadEndedInBody, std::nullopt);
      if (on_thread_end) {
        on_thread_end(
            CompletedCheck{entry.desc,
                           decide_outcome(entry.desc, BodyStop{std::string(kThreadEndedInBody), {}},
                                          std::nullopt, settings.time),
                           std::nullopt, buffer->take()});
      }
      throw;
    }
    if (started) {
      exec_time = Duration::from_chrono(clock.now() - *started);
    }
  }
  CompletedCheck done{entry.desc, decide_outcome(entry.desc, stop, exec_time, settings.time),
                      exec_time, buffer->take()};
  if (stop && stop->skipped) {
    // Reported as a check ignored with that reason is: without an exec time
    // or output.
    done.desc.ignore_message = kept_reason(stop->text);
    done.exec_time.reset();
    done.output.clear();
  }
  return done;
}

}  // namespace runner::engine
