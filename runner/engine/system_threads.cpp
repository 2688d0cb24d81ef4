// Check threads made through pthread_create: each on a pooled stack
// (stack_pool.hpp) when the system takes one, named after its check, with an
// alternate signal stack, so that overflowing its stack reaches the crash
// handler; the JoinHandle that gives the stack back once the thread is
// joined; and the stack size that QUOR_MIN_STACK asks for.
#include "runner/engine/system_threads.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "runner/engine/alt_stack.hpp"
#include "runner/engine/notice.hpp"
#include "runner/engine/process_end.hpp"
#include "runner/engine/stack_pool.hpp"
#include "runner/model/number.hpp"

namespace runner::engine {
namespace {

inline constexpr std::size_t kDefaultStackSize = kDefaultCheckStackSize;
// The kernel keeps 15 bytes of a thread's name, plus the terminating zero.
inline constexpr std::size_t kMaxOsNameBytes = 15;

struct CheckThreadStart {
  std::string name;  // empty for a spare
  std::function<void()> body;
};

// Not noexcept: a body that calls pthread_exit unwinds through here.
void* run_check_thread(void* raw) {
  hold_thread_count();
  const std::unique_ptr<CheckThreadStart> start(static_cast<CheckThreadStart*>(raw));
  if (!start->name.empty()) {
    name_check_thread(start->name);
  }
  const AltSignalStack alt_stack;
  start->body();
  return nullptr;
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
    const std::size_t page = stack_page_size();
    if (stack_size < static_cast<std::size_t>(PTHREAD_STACK_MIN) || stack_size > SIZE_MAX - page) {
      return EINVAL;
    }
    const std::size_t bytes = (stack_size + page - 1) / page * page;
    void* stack = take_pooled_stack(bytes);
    if (stack == nullptr) {
      return EINVAL;
    }
    const int result = create(bytes, stack, bytes, start, handle);
    if (result != 0) {
      give_back_pooled_stack(stack);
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
      count_thread_for_check();
      result = ::pthread_create(&thread, &attr, run_check_thread, start.get());
      if (result != 0) {
        uncount_thread_for_check();
      } else {
        start.release();  // run_check_thread owns it now
        handle = JoinHandle(thread, stack);
      }
    }
    ::pthread_attr_destroy(&attr);
    return result;
  }

  std::atomic<bool> pooled_stacks_{true};
};

}  // namespace

void name_check_thread(const std::string& name) {
  const std::string os_name = name.substr(0, kMaxOsNameBytes);
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
  set_thread_display_name(name);
}

std::size_t stack_size_setting(const std::optional<std::string>& value) {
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

ThreadFactory& system_thread_factory() {
  static SystemThreadFactory factory;
  return factory;
}

}  // namespace runner::engine

namespace runner {

// The public JoinHandle (runner/threads.hpp).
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
      engine::give_back_pooled_stack(std::exchange(stack_, nullptr));
    }
  }
}

}  // namespace runner
