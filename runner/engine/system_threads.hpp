// The system's threads for checks: the real thread factory, the naming of a
// check's thread, and the stack size a run asks for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runner/threads.hpp"

namespace runner::engine {

inline constexpr std::size_t kDefaultCheckStackSize = 2 * 1024 * 1024;

// Real threads through pthread_create.
[[nodiscard]] ThreadFactory& system_thread_factory();

// Names the calling thread after the check `name`: the OS name truncated to
// what the kernel keeps, the display name that notices show in full.
void name_check_thread(const std::string& name);

// The stack size a QUOR_MIN_STACK value asks for: its bytes when it holds an
// unsigned decimal number (leading "+" allowed), else (unset too) 2 MiB; a
// smaller request than the system allows gets the smallest stack it allows.
[[nodiscard]] std::size_t stack_size_setting(const std::optional<std::string>& value);

}  // namespace runner::engine
