// A new thread per check. The rules of a check's thread, all kept here:
// - it is created with the run's stack size (QUOR_MIN_STACK, read once per
//   run) and named after its check: the OS name truncated to what the kernel
//   keeps, the display name that notices show in full;
// - it gets an alternate signal stack, so that overflowing its stack reaches
//   the crash handler;
// - a thread refused for now (EAGAIN) does not fail the check: the check runs
//   on the runner's thread, to its end, before the runner goes on; any other
//   refusal is the run's fatal error;
// - its result is handed back only once both its thread exists and its body
//   is done; the runner joins it before accounting the result, and a body
//   that fails after its result was handed back (a destructor at the end of
//   the thread) changes that result.
// Creator threads call pthread_create on the runner's behalf; the runner's
// thread alone decides which check starts, waits, and talks to the sinks.
#include "runner/engine/thread_executor.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner/engine/alt_stack.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/outcome_rules.hpp"
#include "runner/model/io_error.hpp"
#include "runner/model/number.hpp"

namespace runner {
namespace {

inline constexpr std::size_t kDefaultStackSize = kDefaultCheckStackSize;
// The kernel keeps 15 bytes of a thread's name, plus the terminating zero.
inline constexpr std::size_t kMaxOsNameBytes = 15;

struct CheckThreadStart {
  std::string name;
  std::function<void()> body;
};

// Not noexcept: a body that calls pthread_exit unwinds through here.
void* run_check_thread(void* raw) {
  const std::unique_ptr<CheckThreadStart> start(static_cast<CheckThreadStart*>(raw));
  const std::string os_name = start->name.substr(0, kMaxOsNameBytes);
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
  set_thread_display_name(start->name);
  const AltSignalStack alt_stack;
  start->body();
  return nullptr;
}

// Check stacks outlive the check threads that ran on them: a stack the C
// library maps for a thread is handed back to the kernel page by page when
// the thread ends, and the TLB shootdowns of that cost more than creating the
// thread. A stack of ours (pthread_attr_setstack) is left as it is, and the
// next check thread of the same size runs on it. Each mapping has a guard
// page below the stack, as the C library's stacks do.
class StackPool {
 public:
  // A stack of `bytes` (a multiple of the page size), or nullptr.
  void* take(std::size_t bytes) noexcept {
    {
      const std::lock_guard lock(mutex_);
      for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
        if (sizes_[*it] == bytes) {
          void* stack = *it;
          free_.erase(std::next(it).base());
          return stack;
        }
      }
    }
    const std::size_t page = page_size();
    if (bytes > SIZE_MAX - page) {
      return nullptr;
    }
    void* mapping = ::mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
      return nullptr;
    }
    if (::mprotect(mapping, page, PROT_NONE) != 0) {
      ::munmap(mapping, bytes + page);
      return nullptr;
    }
    void* stack = static_cast<char*>(mapping) + page;
    try {
      const std::lock_guard lock(mutex_);
      sizes_[stack] = bytes;
    } catch (...) {
      ::munmap(mapping, bytes + page);
      return nullptr;
    }
    return stack;
  }

  // Only once no thread runs on `stack` any more.
  void give_back(void* stack) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      free_.push_back(stack);
    } catch (...) {
      release(stack);
      return;
    }
    if (free_.size() > kMaxFree) {
      release(free_.front());
      free_.erase(free_.begin());
    }
  }

  // Stacks in the pool are for sizes rounded up to whole pages.
  static std::size_t page_size() noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
  }

 private:
  // More than any run keeps alive at once, in the common case.
  static constexpr std::size_t kMaxFree = 64;

  void release(void* stack) noexcept {
    const auto it = sizes_.find(stack);
    ::munmap(static_cast<char*>(stack) - page_size(), it->second + page_size());
    sizes_.erase(it);
  }

  std::mutex mutex_;
  std::vector<void*> free_;
  std::unordered_map<void*, std::size_t> sizes_;
};

StackPool& stack_pool() {
  static auto* pool = new StackPool;  // never destroyed: abandoned checks still run on its stacks
  return *pool;
}

class SystemThreadFactory final : public ThreadFactory {
 public:
  std::error_code spawn(const std::string& name, std::size_t stack_size, std::function<void()> body,
                        JoinHandle& handle) override {
    auto start = std::make_unique<CheckThreadStart>(CheckThreadStart{name, std::move(body)});
    int result = pooled_stacks_.load(std::memory_order_relaxed)
                     ? create_on_pooled_stack(stack_size, start, handle)
                     : EINVAL;
    if (result == EINVAL) {
      result = create(stack_size, nullptr, 0, start, handle);
    }
    return result == 0 ? std::error_code() : std::error_code(result, std::system_category());
  }

 private:
  // A refusal of our stack (a sanitizer runtime may want stacks of its own)
  // turns the pool off for the rest of the process; EINVAL also stands for a
  // size the pool cannot serve, which the C library then judges.
  int create_on_pooled_stack(std::size_t stack_size, std::unique_ptr<CheckThreadStart>& start,
                             JoinHandle& handle) {
    const std::size_t page = StackPool::page_size();
    if (stack_size < static_cast<std::size_t>(PTHREAD_STACK_MIN) || stack_size > SIZE_MAX - page) {
      return EINVAL;
    }
    const std::size_t bytes = (stack_size + page - 1) / page * page;
    void* stack = stack_pool().take(bytes);
    if (stack == nullptr) {
      return EINVAL;
    }
    const int result = create(bytes, stack, bytes, start, handle);
    if (result != 0) {
      stack_pool().give_back(stack);
    }
    if (result == EINVAL) {
      pooled_stacks_.store(false, std::memory_order_relaxed);
    }
    return result;
  }

  // On `stack` when given, else on a stack of `stack_size` from the C library.
  static int create(std::size_t stack_size, void* stack, std::size_t stack_bytes,
                    std::unique_ptr<CheckThreadStart>& start, JoinHandle& handle) {
    pthread_attr_t attr;
    int result = ::pthread_attr_init(&attr);
    if (result != 0) {
      return result;
    }
    result = stack != nullptr ? ::pthread_attr_setstack(&attr, stack, stack_bytes)
                              : ::pthread_attr_setstacksize(&attr, stack_size);
    if (result == 0) {
      pthread_t thread{};
      result = ::pthread_create(&thread, &attr, run_check_thread, start.get());
      if (result == 0) {
        start.release();  // run_check_thread owns it now
        handle = JoinHandle(thread, stack);
      }
    }
    ::pthread_attr_destroy(&attr);
    return result;
  }

  std::atomic<bool> pooled_stacks_{true};
};

std::size_t parse_stack_size(const std::optional<std::string>& value) {
  if (!value) {
    return kDefaultStackSize;
  }
  const std::optional<std::uint64_t> parsed = decimal_value(*value, SIZE_MAX);
  if (!parsed) {
    return kDefaultStackSize;
  }
  const auto size = static_cast<std::size_t>(*parsed);
  // pthread refuses smaller stacks outright, which would make every check a
  // fatal "failed to spawn" error; the smallest workable stack is the honest
  // reading of a request for less.
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  return size < minimum ? minimum : size;
}

inline constexpr std::string_view kSpawnFailed = "failed to spawn thread to run test: ";

// A started check, from its start to its result being handed back.
struct Running {
  JoinHandle handle;  // not joinable when no thread was created
  std::optional<CompletedCheck> done;
  bool thread_exists = false;                              // created, or none will be
  std::error_code refused;                                 // the creation error, if any
  const CheckEntry* entry = nullptr;                       // set with thread_exists
  std::shared_ptr<std::atomic<bool>> failed_after_result;  // null for an ignored check
  [[nodiscard]] bool ready() const { return thread_exists && (done || refused); }
};

// A check the runner asked a creator to start.
struct Request {
  std::size_t slot = 0;
  // The runner's list entry, read on the runner's thread only (the list may
  // be gone when an abandoned request is served), and the copy the thread
  // runs.
  const CheckEntry* listed = nullptr;
  CheckEntry entry;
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
  std::unordered_map<std::size_t, Running> running;
  std::deque<std::size_t> ready;  // slots in arrival order
  // Slots handed to a creator whose thread has not been attempted yet, and
  // whether the runner waits for that to change (to run a refused check).
  std::set<std::size_t> unattempted;
  bool awaiting_attempts = false;

  std::mutex requests_mutex;
  std::condition_variable requests_waiting;
  std::deque<Request> requests;
  bool stopping = false;
  // Waking a sleeping creator is the dearest step of a start (on a virtual
  // machine, an interrupt to a halted processor). The runner wakes one only
  // when none is on its way to the queue; a creator that leaves requests
  // behind wakes as many more as they need, so that the wakes of a burst of
  // starts fall on the creators rather than on the runner.
  std::size_t sleeping_creators = 0;
  std::size_t waking_creators = 0;  // woken, not yet back at the queue

  // With requests_mutex held: how many sleeping creators the caller is to
  // wake, at most `limit`.
  [[nodiscard]] std::size_t claim_wakes(std::size_t limit) {
    const std::size_t wakes =
        std::min({requests.size(), sleeping_creators - waking_creators, limit});
    waking_creators += wakes;
    return wakes;
  }

  // Records one of the two halves of a start (the thread's creation, or the
  // body's result) and queues the slot once it has both.
  template <class Update>
  void record(std::size_t slot, Update update) {
    bool wake = false;
    {
      const std::lock_guard lock(results_mutex);
      Running& r = running[slot];
      update(r);
      if (r.thread_exists) {
        unattempted.erase(slot);
      }
      const bool now_ready = r.ready();
      if (now_ready) {
        ready.push_back(slot);
      }
      wake = now_ready || awaiting_attempts;
    }
    if (wake) {
      results_ready.notify_one();
    }
  }
};

// Creates the check thread for `request` and records how that went.
void create_check_thread(const std::shared_ptr<ThreadExecutorState>& state, Request request) {
  const std::size_t slot = request.slot;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::string name(request.entry.desc.name);
  std::function<void()> body = [state, entry = std::move(request.entry), slot, flag] {
    bool handed_back = false;
    const auto hand_back = [&](CompletedCheck done) {
      state->record(slot, [&](Running& r) { r.done = std::move(done); });
      handed_back = true;
    };
    try {
      hand_back(execute_check(entry, state->settings.exec, state->clock, hand_back));
    } catch (...) {
      // A thread being ended has handed back its failure already.
      if (!handed_back || forced_unwinding_in_flight()) {
        throw;
      }
      flag->store(true);
    }
  };
  JoinHandle handle;
  const std::error_code ec =
      state->threads.spawn(name, state->settings.stack_size, std::move(body), handle);
  state->record(slot, [&](Running& r) {
    r.thread_exists = true;
    r.entry = request.listed;
    r.handle = std::move(handle);
    r.refused = ec;
    r.failed_after_result = flag;
  });
}

void run_creator(const std::shared_ptr<ThreadExecutorState>& state) {
  for (;;) {
    Request request;
    std::size_t wakes = 0;
    {
      std::unique_lock lock(state->requests_mutex);
      while (!state->stopping && state->requests.empty()) {
        ++state->sleeping_creators;
        state->requests_waiting.wait(lock);
        --state->sleeping_creators;
        if (state->waking_creators > 0) {
          --state->waking_creators;  // or woken spuriously: one wake too many later, at worst
        }
      }
      if (state->requests.empty()) {
        return;  // stopping, and every request was served
      }
      request = std::move(state->requests.front());
      state->requests.pop_front();
      wakes = state->claim_wakes(SIZE_MAX);
    }
    for (; wakes > 0; --wakes) {
      state->requests_waiting.notify_one();
    }
    create_check_thread(state, std::move(request));
  }
}

class ThreadExecutor final : public Executor {
 public:
  ThreadExecutor(const ThreadExecutorSettings& settings, const MonotonicClock& clock,
                 ThreadFactory& threads)
      : state_(std::make_shared<ThreadExecutorState>(settings, clock, threads)) {}

  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  // Creators serve the requests already made, so that every check the runner
  // started does run, then end.
  ~ThreadExecutor() override {
    {
      const std::lock_guard lock(state_->requests_mutex);
      state_->stopping = true;
    }
    state_->requests_waiting.notify_all();
    for (std::thread& creator : creators_) {
      creator.join();
    }
  }

  bool can_start() const override { return in_flight_ < state_->settings.threads; }

  std::optional<FatalError> start(std::size_t slot, const CheckEntry& entry) override {
    ++in_flight_;
    if (entry.desc.ignore || !state_->settings.run_checks) {
      state_->record(slot, [&](Running& r) {
        r.thread_exists = true;
        r.done = CompletedCheck{entry.desc, CheckOutcome::ignored(), std::nullopt, {}};
      });
      return std::nullopt;
    }
    if (state_->settings.creators == 0) {
      create_check_thread(state_, Request{slot, &entry, entry});
      return std::nullopt;
    }
    if (creators_.empty()) {
      for (std::size_t i = 0; i < state_->settings.creators; ++i) {
        creators_.emplace_back(run_creator, state_);
      }
    }
    {
      const std::lock_guard lock(state_->results_mutex);
      state_->unattempted.insert(slot);
    }
    bool wake = false;
    {
      const std::lock_guard lock(state_->requests_mutex);
      state_->requests.push_back(Request{slot, &entry, entry});
      wake = state_->waking_creators == 0 && state_->claim_wakes(1) == 1;
    }
    if (wake) {
      state_->requests_waiting.notify_one();
    }
    return std::nullopt;
  }

  std::optional<FatalError> wait(std::optional<std::chrono::nanoseconds> timeout,
                                 std::vector<ResultMessage>& out) override {
    batch_.clear();
    {
      std::unique_lock lock(state_->results_mutex);
      const auto has_result = [this] { return !state_->ready.empty(); };
      if (!timeout) {
        state_->results_ready.wait(lock, has_result);
      } else if (!state_->results_ready.wait_for(lock, *timeout, has_result)) {
        return std::nullopt;
      }
      batch_.reserve(state_->ready.size());
      for (const std::size_t slot : state_->ready) {
        auto node = state_->running.extract(slot);
        batch_.emplace_back(slot, std::move(node.mapped()));
      }
      state_->ready.clear();
    }
    for (auto& [slot, r] : batch_) {
      if (r.refused && r.refused != std::errc::resource_unavailable_try_again) {
        return FatalError(std::string(kSpawnFailed) + describe_io_error(r.refused));
      }
    }
    for (auto& [slot, r] : batch_) {
      --in_flight_;
      if (r.refused) {
        refused_.emplace(slot, std::move(r));
        continue;
      }
      r.handle.join();
      const bool failed_after = r.failed_after_result && r.failed_after_result->load();
      r.done->outcome = engine::after_thread_end(std::move(r.done->outcome), failed_after);
      out.push_back({slot, std::move(*r.done)});
    }
    return run_refused(out);
  }

 private:
  // Checks refused a thread for now run here, on the runner's thread, each to
  // its end, in the order they were started: a refused check waits until
  // every check started before it has had its thread attempted, so creators
  // finishing out of order cannot reorder them.
  std::optional<FatalError> run_refused(std::vector<ResultMessage>& out) {
    while (!refused_.empty()) {
      {
        std::unique_lock lock(state_->results_mutex);
        state_->awaiting_attempts = true;
        state_->results_ready.wait(lock, [this] {
          return state_->unattempted.empty() ||
                 *state_->unattempted.begin() > refused_.begin()->first;
        });
        state_->awaiting_attempts = false;
        // Refusals that arrived meanwhile may belong to earlier checks.
        for (auto slot = state_->ready.begin(); slot != state_->ready.end();) {
          auto found = state_->running.find(*slot);
          if (!found->second.refused) {
            ++slot;
            continue;
          }
          if (found->second.refused != std::errc::resource_unavailable_try_again) {
            return FatalError(std::string(kSpawnFailed) + describe_io_error(found->second.refused));
          }
          --in_flight_;
          refused_.emplace(*slot, std::move(found->second));
          state_->running.erase(found);
          slot = state_->ready.erase(slot);
        }
      }
      auto first = refused_.begin();
      const std::size_t slot = first->first;
      const CheckEntry& entry = *first->second.entry;
      refused_.erase(first);
      out.push_back({slot, execute_check(entry, state_->settings.exec, state_->clock)});
    }
    return std::nullopt;
  }

  std::shared_ptr<ThreadExecutorState> state_;
  std::vector<std::thread> creators_;
  std::size_t in_flight_ = 0;
  std::map<std::size_t, Running> refused_;  // refused for now, by slot
  // The results a wait took off the queue; kept to keep its storage.
  std::vector<std::pair<std::size_t, Running>> batch_;
};
}  // namespace

JoinHandle::JoinHandle(JoinHandle&& other) noexcept
    : thread_(other.thread_),
      joinable_(std::exchange(other.joinable_, false)),
      stack_(std::exchange(other.stack_, nullptr)) {}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    if (joinable_) {
      ::pthread_detach(thread_);
    }
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
    stack_ = std::exchange(other.stack_, nullptr);
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (joinable_) {
    ::pthread_detach(thread_);
  }
}

void JoinHandle::join() {
  if (joinable_) {
    ::pthread_join(thread_, nullptr);
    joinable_ = false;
    if (stack_ != nullptr) {
      stack_pool().give_back(std::exchange(stack_, nullptr));
    }
  }
}

// Measured at 16 threads with 2 to 16 creators (10,000 trivial checks on 15
// processors): four came within 1.3x of sixteen bare creating threads, two
// took 1.75x, and six or more did no better than three, their wakes and
// pthread_create calls contending with the check threads. At 8 threads two
// did as well as four.
std::size_t creator_count(std::size_t threads) {
  return threads <= 1 ? 0 : std::clamp<std::size_t>(threads / 4, 2, 4);
}

std::unique_ptr<Executor> make_thread_executor(const ThreadExecutorSettings& settings,
                                               const MonotonicClock& clock,
                                               ThreadFactory& threads) {
  return std::make_unique<ThreadExecutor>(settings, clock, threads);
}

ThreadFactory& system_thread_factory() {
  static SystemThreadFactory factory;
  return factory;
}

std::size_t check_stack_size(const Env& env) {
  return parse_stack_size(env.get("QUOR_MIN_STACK"));
}

}  // namespace runner
