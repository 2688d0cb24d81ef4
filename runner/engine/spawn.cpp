// Creating check threads: OS name, display name, stack size, and an alternate
// signal stack so that a stack overflow in a check is reported.
#include "runner/engine/spawn.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runner/engine/alt_stack.hpp"
#include "runner/engine/notice.hpp"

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

class SystemThreadFactory final : public ThreadFactory {
 public:
  std::error_code spawn(const std::string& name, std::size_t stack_size, std::function<void()> body,
                        JoinHandle& handle) override {
    pthread_attr_t attr;
    int result = ::pthread_attr_init(&attr);
    if (result != 0) {
      return {result, std::system_category()};
    }
    result = ::pthread_attr_setstacksize(&attr, stack_size);
    if (result == 0) {
      auto start = std::make_unique<CheckThreadStart>(CheckThreadStart{name, std::move(body)});
      pthread_t thread{};
      result = ::pthread_create(&thread, &attr, run_check_thread, start.get());
      if (result == 0) {
        start.release();  // run_check_thread owns it now
        handle = JoinHandle(thread);
      }
    }
    ::pthread_attr_destroy(&attr);
    return result == 0 ? std::error_code() : std::error_code(result, std::system_category());
  }
};

std::size_t parse_stack_size(const std::optional<std::string>& value) {
  if (!value) {
    return kDefaultStackSize;
  }
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return kDefaultStackSize;
  }
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return kDefaultStackSize;  // beyond what a size holds
  }
  // pthread refuses smaller stacks outright, which would make every check a
  // fatal "failed to spawn" error; the smallest workable stack is the honest
  // reading of a request for less.
  const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  return size < minimum ? minimum : size;
}

}  // namespace

JoinHandle::JoinHandle(JoinHandle&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    if (joinable_) {
      ::pthread_detach(thread_);
    }
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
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
  }
}

ThreadFactory& system_thread_factory() {
  static SystemThreadFactory factory;
  return factory;
}

std::size_t check_stack_size(const Env& env) {
  static std::once_flag once;
  static std::size_t size = kDefaultStackSize;
  std::call_once(once, [&env] { size = parse_stack_size(env.get("QUOR_MIN_STACK")); });
  return size;
}

}  // namespace runner
