#include "runner/engine/scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "runner/engine/bench_measure.hpp"
#include "runner/engine/body.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/outcome_rules.hpp"
#include "runner/model/io_error.hpp"

namespace runner {

CompletedCheck execute_check(const CheckEntry& entry, const ExecSettings& settings,
                             const MonotonicClock& clock,
                             const std::function<void(CompletedCheck)>& on_thread_end) {
  auto buffer = std::make_shared<CaptureBuffer>(std::string(entry.desc.name));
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
      write_failure_notice(engine::kThreadEndedInBody, std::nullopt);
      if (on_thread_end) {
        on_thread_end(CompletedCheck{
            entry.desc,
            engine::decide_outcome(entry.desc,
                                   BodyStop{std::string(engine::kThreadEndedInBody), {}},
                                   std::nullopt, settings.time),
            std::nullopt, buffer->contents()});
      }
      throw;
    }
    if (started) {
      exec_time = Duration::from_chrono(clock.now() - *started);
    }
  }
  CompletedCheck done{entry.desc,
                      engine::decide_outcome(entry.desc, stop, exec_time, settings.time), exec_time,
                      buffer->contents()};
  return done;
}

void ResultQueue::send(ResultMessage message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  ready_.notify_one();
}

std::optional<ResultMessage> ResultQueue::receive(std::optional<std::chrono::nanoseconds> timeout) {
  std::unique_lock lock(mutex_);
  const auto has_message = [this] { return !messages_.empty(); };
  if (!timeout) {
    ready_.wait(lock, has_message);
  } else if (!ready_.wait_for(lock, *timeout, has_message)) {
    return std::nullopt;
  }
  ResultMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

namespace {

// A check whose thread is running (or whose result is waiting in the queue).
struct Started {
  JoinHandle handle;  // not joinable when no thread was created
  std::shared_ptr<std::atomic<bool>> failed_after_result;
};

class Scheduler {
 public:
  Scheduler(const std::vector<CheckEntry>& list, const SchedulerSettings& settings,
            const SchedulerWorld& world, ReportSink& sink, Accounting& accounting)
      : list_(list),
        settings_(settings),
        world_(world),
        sink_(sink),
        accounting_(accounting),
        queue_(std::make_shared<ResultQueue>()) {}

  ListResult run() { return settings_.threads <= 1 ? run_serial() : run_concurrent(); }

 private:
  ListResult run_serial() {
    for (std::size_t slot = 0; slot < list_.size(); ++slot) {
      if (std::error_code ec = sink_.on_check_start(list_[slot].desc)) {
        return ec;
      }
      if (std::optional<FatalError> fatal = start(slot)) {
        return *fatal;
      }
      std::optional<ResultMessage> message = queue_->receive(std::nullopt);
      if (std::error_code ec = finish(*message)) {
        return ec;
      }
      if (stops_run(message->done)) {
        return ListEnd::StoppedByFailFast;
      }
    }
    return ListEnd::Completed;
  }

  ListResult run_concurrent() {
    // Every deadline is a start instant plus the same delay, so they enter in
    // increasing order and the front one alone bounds the wait.
    std::deque<std::pair<std::size_t, std::chrono::nanoseconds>> deadlines;
    std::size_t next = 0;
    std::size_t pending = 0;
    while (pending > 0 || next < list_.size()) {
      while (pending < settings_.threads && next < list_.size()) {
        const std::size_t slot = next++;
        const auto deadline = world_.clock.now() + settings_.warn_after;
        if (std::error_code ec = sink_.on_check_start(list_[slot].desc)) {
          return ec;
        }
        if (std::optional<FatalError> fatal = start(slot)) {
          return *fatal;
        }
        deadlines.emplace_back(slot, deadline);
        ++pending;
      }

      std::optional<ResultMessage> message;
      while (!message) {
        std::optional<std::chrono::nanoseconds> timeout;
        if (!deadlines.empty()) {
          timeout = std::max(deadlines.front().second - world_.clock.now(),
                             std::chrono::nanoseconds::zero());
        }
        message = queue_->receive(timeout);
        const auto now = world_.clock.now();
        while (!deadlines.empty() && deadlines.front().second <= now) {
          const std::size_t slot = deadlines.front().first;
          deadlines.pop_front();
          // A result that arrived in this same wait is not taken yet, so its
          // check still gets the warning, just before its result.
          if (started_.count(slot) != 0) {
            if (std::error_code ec = sink_.on_time_limit_warning(list_[slot].desc)) {
              return ec;
            }
          }
        }
      }

      if (std::error_code ec = finish(*message)) {
        return ec;
      }
      --pending;
      if (stops_run(message->done)) {
        // Checks still running are abandoned: their handles detach, and the
        // queue they send to lives on through their shared ownership.
        return ListEnd::StoppedByFailFast;
      }
    }
    return ListEnd::Completed;
  }

  bool stops_run(const CompletedCheck& done) const {
    return settings_.fail_fast && done.outcome.is_failure();
  }

  // Starts the check in `slot`: its result is in the queue at once when it
  // is ignored or had to run on this thread, else once its thread is done.
  std::optional<FatalError> start(std::size_t slot) {
    const CheckEntry& entry = list_[slot];
    Started started{JoinHandle(), std::make_shared<std::atomic<bool>>(false)};
    if (entry.desc.ignore || !settings_.run_checks) {
      queue_->send({slot, CompletedCheck{entry.desc, CheckOutcome::ignored(), std::nullopt, {}}});
      started_.emplace(slot, std::move(started));
      return std::nullopt;
    }
    std::function<void()> thread_body = [queue = queue_, entry, exec = settings_.exec,
                                         &clock = world_.clock, slot,
                                         flag = started.failed_after_result] {
      bool handed_back = false;
      try {
        queue->send({slot, execute_check(entry, exec, clock, [&](CompletedCheck done) {
                       queue->send({slot, std::move(done)});
                       handed_back = true;
                     })});
        handed_back = true;
      } catch (...) {
        // A thread being ended has handed back its failure already.
        if (!handed_back || forced_unwinding_in_flight()) {
          throw;
        }
        flag->store(true);
      }
    };
    const std::error_code ec = world_.threads.spawn(
        std::string(entry.desc.name), settings_.stack_size, std::move(thread_body), started.handle);
    if (ec == std::errc::resource_unavailable_try_again) {
      // The system's thread limit is reached for now: run it here, to its end.
      queue_->send({slot, execute_check(entry, settings_.exec, world_.clock)});
    } else if (ec) {
      return FatalError(std::string(kSpawnFailed) + describe_io_error(ec));
    }
    started_.emplace(slot, std::move(started));
    return std::nullopt;
  }

  // Joins the finished check's thread, then accounts its result.
  std::error_code finish(ResultMessage& message) {
    const auto it = started_.find(message.slot);
    Started started = std::move(it->second);
    started_.erase(it);
    if (started.handle.joinable()) {
      started.handle.join();
    }
    message.done.outcome = engine::after_thread_end(std::move(message.done.outcome),
                                                    started.failed_after_result->load());
    return accounting_.account(message.done);
  }

  const std::vector<CheckEntry>& list_;
  const SchedulerSettings& settings_;
  const SchedulerWorld& world_;
  ReportSink& sink_;
  Accounting& accounting_;
  std::shared_ptr<ResultQueue> queue_;
  std::map<std::size_t, Started> started_;  // started, result not yet taken
};

}  // namespace

ListResult run_check_list(const std::vector<CheckEntry>& list, const SchedulerSettings& settings,
                          const SchedulerWorld& world, ReportSink& sink, Accounting& accounting) {
  return Scheduler(list, settings, world, sink, accounting).run();
}

}  // namespace runner
