// A new thread per check. The rules of a check's thread, kept here and, for
// its making, in system_threads.cpp:
// - it is created with the run's stack size (QUOR_MIN_STACK, read once per
//   run) and named after its check once it is handed its check: the OS name
//   truncated to what the kernel keeps, the display name that notices show
//   in full;
// - it gets an alternate signal stack, so that overflowing its stack reaches
//   the crash handler;
// - whether it could be created is known when its check starts: a thread
//   refused for now (EAGAIN) does not fail the check, which runs on the
//   runner's thread, to its end, before the runner goes on; any other
//   refusal is the run's fatal error;
// - the runner joins it before accounting its result, and a body that fails
//   after its result was handed back (a destructor at the end of the thread)
//   changes that result.
// Creating a thread is the dearest step of a start, so creator threads keep
// spare check threads created and parked, one for each check that may run at
// once; starting a check hands it to a spare, which runs that one check and
// ends. With no spare ready the runner's thread creates the thread itself.
// The runner's thread alone decides which check starts, waits, and talks to
// the sinks.
#include "runner/engine/thread_executor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner/engine/alt_stack.hpp"
#include "runner/engine/body.hpp"
#include "runner/engine/capture.hpp"
#include "runner/engine/outcome_rules.hpp"
#include "runner/engine/stack_pool.hpp"
#include "runner/engine/system_threads.hpp"
#include "runner/model/io_error.hpp"

namespace runner::engine {
namespace {

inline constexpr std::string_view kSpawnFailed = "failed to spawn thread to run test: ";

// One check thread's life: created (as a spare, or for its check), handed its
// check, run, ended. Shared by the thread and the runner.
struct CheckJob {
  enum class State { Parked, Assigned, Released };
  // The hand-off is a mutex and a condition variable rather than an atomic:
  // a ThreadSanitizer build of the user's checks sees pthread's primitives
  // even in a runner built without it, so the runner's thread happens
  // before the check it hands over (a check after another, at one thread,
  // sees what the first one wrote).
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Parked;
  // Written before `state` becomes Assigned, read by the thread after.
  std::size_t slot = 0;
  CheckEntry entry;  // a copy: a check that fail-fast abandons outlives the list
  std::atomic<bool> failed_after_result{false};
  bool spare = true;  // created before its check, so not yet named
  // With readable_output: the check's capture, made by the runner before
  // the hand-off and given to the check's thread, which alone keeps it
  // alive; the runner reads what the check printed so far through `capture`.
  std::shared_ptr<CaptureBuffer> capture_to_hand;
  std::weak_ptr<CaptureBuffer> capture;

  void make_capture(bool readable) {
    if (readable) {
      capture_to_hand = std::make_shared<CaptureBuffer>(std::string(entry.desc.name));
      // Every write goes in at once rather than gathering in the thread's
      // batch, where the runner could not see it.
      capture_to_hand->mark_shared();
      capture = capture_to_hand;
    }
  }

  void hand(State to) {
    {
      const std::lock_guard lock(mutex);
      state = to;
    }
    changed.notify_one();
  }
};

// A created thread waiting for its check.
struct Spare {
  std::shared_ptr<CheckJob> job;
  JoinHandle handle;
};

// Shared by the executor, its creators and the check threads, so that checks
// abandoned by fail-fast can still hand back a result nobody will take.
struct ThreadExecutorState {
  ThreadExecutorState(const ThreadExecutorSettings& with, const MonotonicClock& on,
                      ThreadFactory& through)
      : settings(with), clock(on), threads(through) {}

  const ThreadExecutorSettings settings;
  const MonotonicClock& clock;
  ThreadFactory& threads;

  std::mutex results_mutex;
  std::condition_variable results_ready;
  std::vector<ResultMessage> ready;  // in arrival order

  std::mutex spares_mutex;
  std::condition_variable spares_wanted;
  std::vector<Spare> spares;  // parked, newest last
  std::size_t in_creation = 0;
  std::size_t sleeping_creators = 0;
  // A refusal stops the creators until the runner starts its next check
  // (for now, EAGAIN) or for good (anything else, which the runner's own
  // creation of the thread then reports).
  bool spares_paused = false;
  bool spares_off = false;
  bool stopping = false;

  // With spares_mutex held.
  [[nodiscard]] std::size_t spare_deficit() const {
    const std::size_t have = spares.size() + in_creation;
    return spares_paused || spares_off || have >= settings.threads ? 0 : settings.threads - have;
  }

  void hand_back(std::size_t slot, CompletedCheck done) {
    {
      const std::lock_guard lock(results_mutex);
      ready.push_back({slot, std::move(done)});
    }
    results_ready.notify_one();
  }
};

// The body of every check thread: parked until it is handed its check (a
// thread created for its check is handed it before it starts), then that one
// check.
void run_job(const std::shared_ptr<ThreadExecutorState>& state,
             const std::shared_ptr<CheckJob>& job) {
  CheckJob::State now = CheckJob::State::Parked;
  {
    std::unique_lock lock(job->mutex);
    job->changed.wait(lock, [&] { return job->state != CheckJob::State::Parked; });
    now = job->state;
  }
  if (now == CheckJob::State::Released) {
    return;
  }
  if (job->spare) {
    name_check_thread(std::string(job->entry.desc.name));
  }
  bool handed_back = false;
  const auto hand_back = [&](CompletedCheck done) {
    state->hand_back(job->slot, std::move(done));
    handed_back = true;
  };
  try {
    hand_back(execute_check(job->entry, state->settings.exec, state->clock, hand_back,
                            std::move(job->capture_to_hand)));
  } catch (...) {
    // A thread being ended has handed back its failure already.
    if (!handed_back || forced_unwinding_in_flight()) {
      throw;
    }
    job->failed_after_result.store(true);
  }
}

std::error_code spawn_job(const std::shared_ptr<ThreadExecutorState>& state,
                          std::shared_ptr<CheckJob> job, JoinHandle& handle) {
  const std::string name = job->spare ? std::string() : std::string(job->entry.desc.name);
  return state->threads.spawn(
      name, state->settings.stack_size, [state, job = std::move(job)] { run_job(state, job); },
      handle);
}

// Keeps spares ready until the executor stops. A creator that finds more
// wanted than it makes alone wakes another.
void run_creator(const std::shared_ptr<ThreadExecutorState>& state) {
  std::unique_lock lock(state->spares_mutex);
  for (;;) {
    while (!state->stopping && state->spare_deficit() == 0) {
      ++state->sleeping_creators;
      state->spares_wanted.wait(lock);
      --state->sleeping_creators;
    }
    if (state->stopping) {
      return;
    }
    ++state->in_creation;
    const bool wake_another = state->spare_deficit() > 0 && state->sleeping_creators > 0;
    lock.unlock();
    if (wake_another) {
      state->spares_wanted.notify_one();
    }
    auto job = std::make_shared<CheckJob>();
    JoinHandle handle;
    const std::error_code ec = spawn_job(state, job, handle);
    lock.lock();
    --state->in_creation;
    if (!ec) {
      state->spares.push_back({std::move(job), std::move(handle)});
    } else if (ec == std::errc::resource_unavailable_try_again) {
      state->spares_paused = true;
    } else {
      state->spares_off = true;
    }
  }
}

class ThreadExecutor final : public Executor {
 public:
  ThreadExecutor(const ThreadExecutorSettings& settings, const MonotonicClock& clock,
                 ThreadFactory& threads)
      : state_(std::make_shared<ThreadExecutorState>(settings, clock, threads)) {
    // Every thread of the run uses the pools; made here, before the first.
    prepare_stack_pool();
    prepare_alt_stack_pool();
  }

  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  // Spares that never got a check end without running anything; checks that
  // fail-fast abandoned keep running.
  ~ThreadExecutor() override {
    {
      const std::lock_guard lock(state_->spares_mutex);
      state_->stopping = true;
    }
    state_->spares_wanted.notify_all();
    for (std::thread& creator : creators_) {
      creator.join();
    }
    for (Spare& spare : state_->spares) {
      spare.job->hand(CheckJob::State::Released);
      spare.handle.join();
    }
  }

  std::optional<FatalError> start(std::size_t slot, const CheckEntry& entry) override {
    if (entry.desc.ignore || !state_->settings.run_checks) {
      state_->hand_back(slot,
                        CompletedCheck{entry.desc, CheckOutcome::ignored(), std::nullopt, {}});
      return std::nullopt;
    }
    start_creators();
    if (std::optional<Spare> spare = take_spare()) {
      spare->job->slot = slot;
      spare->job->entry = entry;
      spare->job->make_capture(state_->settings.readable_output);
      spare->job->hand(CheckJob::State::Assigned);
      started_order_.push_back(slot);
      running_.emplace(slot, Running{std::move(spare->handle), std::move(spare->job)});
      return std::nullopt;
    }
    auto job = std::make_shared<CheckJob>();
    job->slot = slot;
    job->entry = entry;
    job->spare = false;
    job->make_capture(state_->settings.readable_output);
    job->state = CheckJob::State::Assigned;  // before its thread exists
    JoinHandle handle;
    const std::error_code ec = spawn_job(state_, job, handle);
    if (!ec) {
      started_order_.push_back(slot);
      running_.emplace(slot, Running{std::move(handle), std::move(job)});
      return std::nullopt;
    }
    if (ec != std::errc::resource_unavailable_try_again) {
      return FatalError(std::string(kSpawnFailed) + describe_io_error(ec));
    }
    state_->hand_back(slot, execute_check(entry, state_->settings.exec, state_->clock));
    return std::nullopt;
  }

  void wait(std::optional<std::chrono::nanoseconds> timeout,
            std::vector<ResultMessage>& out) override {
    {
      std::unique_lock lock(state_->results_mutex);
      const auto has_result = [this] { return !state_->ready.empty(); };
      if (!timeout) {
        state_->results_ready.wait(lock, has_result);
      } else if (!state_->results_ready.wait_for(lock, *timeout, has_result)) {
        return;
      }
      batch_.swap(state_->ready);
    }
    for (ResultMessage& message : batch_) {
      // Ignored checks and checks run here have no thread.
      if (auto found = running_.find(message.slot); found != running_.end()) {
        found->second.handle.join();
        const bool failed_after = found->second.job->failed_after_result.load();
        message.done.outcome =
            engine::after_thread_end(std::move(message.done.outcome), failed_after);
        running_.erase(found);
        std::erase(started_order_, message.slot);
      }
      out.push_back(std::move(message));
    }
    batch_.clear();
  }

  std::vector<RunningCheck> running() const override {
    std::vector<RunningCheck> checks;
    for (const std::size_t slot : started_order_) {
      if (auto found = running_.find(slot); found != running_.end()) {
        const CheckJob& job = *found->second.job;
        const std::shared_ptr<CaptureBuffer> capture = job.capture.lock();
        checks.push_back({job.entry.desc, capture ? capture->contents() : std::string()});
      }
    }
    return checks;
  }

 private:
  struct Running {
    JoinHandle handle;
    std::shared_ptr<CheckJob> job;
  };

  // On the first start that needs a thread. A creator the system refuses
  // leaves the work to the others, or to the runner's thread.
  void start_creators() {
    if (creators_started_) {
      return;
    }
    creators_started_ = true;
    for (std::size_t i = 0; i < state_->settings.creators; ++i) {
      try {
        creators_.emplace_back(run_creator, state_);
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // A parked spare, asking for another to take its place; none when the
  // creators have not made one yet.
  std::optional<Spare> take_spare() {
    if (creators_.empty()) {
      return std::nullopt;
    }
    std::optional<Spare> spare;
    bool wake = false;
    {
      const std::lock_guard lock(state_->spares_mutex);
      state_->spares_paused = false;
      if (!state_->spares.empty()) {
        spare = std::move(state_->spares.back());
        state_->spares.pop_back();
      }
      // Waking a sleeping creator is dear (on a virtual machine, an
      // interrupt to a halted processor): only when none is at work and the
      // spares run low, so that one wake serves several starts.
      wake = state_->in_creation == 0 && state_->sleeping_creators > 0 &&
             state_->spares.size() * 2 <= state_->settings.threads && state_->spare_deficit() > 0;
    }
    if (wake) {
      state_->spares_wanted.notify_one();
    }
    return spare;
  }

  std::shared_ptr<ThreadExecutorState> state_;
  std::vector<std::thread> creators_;
  bool creators_started_ = false;
  std::unordered_map<std::size_t, Running> running_;  // checks on threads of their own
  std::vector<std::size_t> started_order_;            // their slots, in start order
  // The results a wait took off the queue; kept to keep its storage.
  std::vector<ResultMessage> batch_;
};
}  // namespace

// Measured on 10,000 trivial checks against the bare floors (one thread
// created and joined after another at N = 1; one creator keeping N in flight
// at 2 to 8; sixteen creators at 16). On 15 processors one creator took N = 1
// and 2 to 1.1x, two took 4 to 0.67x, four took 8 to 0.46x and 16 to 0.99x;
// on two processors every creator cost more than it saved (1.3-2.0x against
// 0.97-1.34x without).
std::size_t creator_count(std::size_t threads, std::size_t processors) {
  return processors < 4 ? 0 : std::clamp<std::size_t>(threads / 2, 1, 4);
}

std::unique_ptr<Executor> make_thread_executor(const ThreadExecutorSettings& settings,
                                               const MonotonicClock& clock,
                                               ThreadFactory& threads) {
  return std::make_unique<ThreadExecutor>(settings, clock, threads);
}

}  // namespace runner::engine
