// Creating check threads for real: pthread_create with the check's name and
// stack size.
#pragma once

#include <cstddef>

#include "runner/env.hpp"
#include "runner/threads.hpp"

namespace runner {

// Real threads through pthread_create.
[[nodiscard]] ThreadFactory& system_thread_factory();

inline constexpr std::size_t kDefaultCheckStackSize = 2 * 1024 * 1024;

// QUOR_MIN_STACK in bytes when it holds an unsigned decimal number (leading
// "+" allowed), else 2 MiB. Read once per process; later calls return the
// first answer.
[[nodiscard]] std::size_t check_stack_size(const Env& env);

}  // namespace runner
