#include "runner/engine/scheduler.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace runner::engine {
namespace {

class Scheduler {
 public:
  Scheduler(std::span<const CheckEntry* const> list, const SchedulerSettings& settings,
            const MonotonicClock& clock, Executor& executor, ReportSink& sink,
            Accounting& accounting)
      : list_(list),
        settings_(settings),
        clock_(clock),
        executor_(executor),
        sink_(sink),
        accounting_(accounting),
        accounted_(list.size(), false) {}

  ListResult run() {
    // Every deadline is a start instant plus the same delay, so they enter in
    // increasing order and the front one alone bounds the wait. One check at
    // a time gets no warnings.
    const bool warns = settings_.threads > 1;
    const std::size_t limit = std::max<std::size_t>(1, settings_.threads);
    // Results come from the executor in batches, but each is accounted as if
    // it had arrived alone: the slots freed before it are filled again and
    // the deadlines looked at again first.
    std::vector<ResultMessage> batch;
    std::size_t taken = 0;
    std::size_t next = 0;
    std::size_t pending = 0;
    while (pending > 0 || next < list_.size()) {
      // A stop comes once the results already taken are accounted, before
      // any other check starts.
      if (taken == batch.size() && stop_requested()) {
        return ListEnd::Interrupted;
      }
      while (pending < limit && next < list_.size() && !alone_ &&
             !(runs_alone(next) && pending > 0)) {
        const std::size_t slot = next++;
        if (runs_alone(slot)) {
          alone_ = slot;
        }
        if (warns) {
          deadlines_.emplace_back(slot, clock_.now() + settings_.warn_after);
        }
        if (std::error_code ec = sink_.on_check_start(list_[slot]->desc)) {
          return OutputFailure{ec};
        }
        if (std::optional<FatalError> fatal = executor_.start(slot, *list_[slot])) {
          return *fatal;
        }
        ++pending;
      }

      if (taken == batch.size()) {
        batch.clear();
        taken = 0;
        while (batch.empty()) {
          std::optional<std::chrono::nanoseconds> timeout;
          if (!deadlines_.empty()) {
            timeout = std::max(deadlines_.front().second - clock_.now(),
                               std::chrono::nanoseconds::zero());
          }
          if (settings_.stop_signal != nullptr) {
            timeout = std::min(timeout.value_or(settings_.stop_poll), settings_.stop_poll);
          }
          executor_.wait(timeout, batch);
          if (batch.empty() && stop_requested()) {
            return ListEnd::Interrupted;
          }
          if (settings_.stop_signal != nullptr) {
            if (std::error_code ec = sink_.on_tick()) {
              return OutputFailure{ec};
            }
          }
          if (std::error_code ec = warn_passed_deadlines()) {
            return OutputFailure{ec};
          }
        }
      } else if (std::error_code ec = warn_passed_deadlines()) {
        return OutputFailure{ec};
      }

      ResultMessage& message = batch[taken++];
      accounted_[message.slot] = true;
      --pending;
      if (alone_ == message.slot) {
        alone_.reset();
      }
      const bool failed = message.done.outcome.is_failure();
      if (std::error_code ec = accounting_.account(std::move(message.done))) {
        return OutputFailure{ec};
      }
      if (settings_.fail_fast && failed) {
        // Checks still running are abandoned, and keep running.
        return ListEnd::StoppedByFailFast;
      }
    }
    return ListEnd::Completed;
  }

 private:
  [[nodiscard]] bool stop_requested() const {
    return settings_.stop_signal != nullptr && settings_.stop_signal->load() != 0;
  }

  // An ignored check runs nothing, so it need not run alone.
  bool runs_alone(std::size_t slot) const {
    const CheckDesc& desc = list_[slot]->desc;
    return desc.serial && !desc.ignore && settings_.run_checks;
  }

  // Warns of every check whose deadline passed and whose result is not
  // accounted yet: a result that arrived in the same wait still gets its
  // warning, just before the result.
  std::error_code warn_passed_deadlines() {
    const std::chrono::nanoseconds now = clock_.now();
    while (!deadlines_.empty() && deadlines_.front().second <= now) {
      const std::size_t slot = deadlines_.front().first;
      deadlines_.pop_front();
      if (!accounted_[slot]) {
        if (std::error_code ec = sink_.on_time_limit_warning(list_[slot]->desc)) {
          return ec;
        }
      }
    }
    return {};
  }

  std::span<const CheckEntry* const> list_;
  const SchedulerSettings& settings_;
  const MonotonicClock& clock_;
  Executor& executor_;
  ReportSink& sink_;
  Accounting& accounting_;
  std::vector<bool> accounted_;
  std::optional<std::size_t> alone_;  // the serial check running, if any
  std::deque<std::pair<std::size_t, std::chrono::nanoseconds>> deadlines_;
};

// The pointers aim into `list`, which must stay in place while they are used.
std::vector<const CheckEntry*> pointers_to(const std::vector<CheckEntry>& list) {
  std::vector<const CheckEntry*> pointers;
  pointers.reserve(list.size());
  for (const CheckEntry& entry : list) {
    pointers.push_back(&entry);
  }
  return pointers;
}

}  // namespace

ListResult run_check_list(std::span<const CheckEntry* const> list,
                          const SchedulerSettings& settings, const MonotonicClock& clock,
                          Executor& executor, ReportSink& sink, Accounting& accounting) {
  return Scheduler(list, settings, clock, executor, sink, accounting).run();
}

ListResult run_check_list(const std::vector<CheckEntry>& list, const SchedulerSettings& settings,
                          const MonotonicClock& clock, Executor& executor, ReportSink& sink,
                          Accounting& accounting) {
  // The temporary vector lives until the call returns, which covers the whole run.
  return run_check_list(pointers_to(list), settings, clock, executor, sink, accounting);
}

}  // namespace runner::engine
