// The failure notice: what a thread writes to its standard error when a check
// body, or the runner itself, stops with a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/source_location.hpp"

namespace runner::engine {

// The name the notice shows for the calling thread: the check's full name on
// a check's thread, "main" on the runner's thread, "<unnamed>" on any other.
void set_thread_display_name(std::string_view name);
[[nodiscard]] std::string thread_display_name();

// "\nthread '{name}' ({tid}) panicked at {file}:{line}:{column}:\n{message}\n";
// a missing position says that the throw site is unknown. `first` adds the
// QUOR_BACKTRACE note unless `backtrace` holds the backtrace text to append.
[[nodiscard]] std::string format_failure_notice(std::string_view thread_name, long tid,
                                                const std::optional<SourceLocation>& where,
                                                std::string_view message, bool first,
                                                const std::optional<std::string>& backtrace);

// The notice for the calling thread: its name, its OS thread id, the
// process-wide first-notice flag (claimed by this call) and the backtrace
// when wanted.
[[nodiscard]] std::string failure_notice_text(std::string_view message,
                                              const std::optional<SourceLocation>& where);

// Writes failure_notice_text to the calling thread's standard error, which
// is the check's capture while capturing.
void write_failure_notice(std::string_view message, const std::optional<SourceLocation>& where);

// What the message of a failure that ends the process adds when the failing
// thread ran for a check.
inline constexpr std::string_view kWhileRunningCheck = " while running this check";

// For a failure that ends the process: writes the calling thread's notice
// straight to descriptor `fd` with write(2), past capture and stdio, so that a
// stream lock held elsewhere cannot block it. With `in_signal_handler` it
// allocates nothing and takes no lock, and a requested backtrace is written as
// raw frames (names not demangled).
void write_fatal_failure_notice(int fd, std::string_view message,
                                const std::optional<SourceLocation>& where,
                                bool in_signal_handler) noexcept;

// Whether notices carry a backtrace: QUOR_BACKTRACE's value (nullopt when it
// is unset), which asks for them unless it is "0". The runner reads its
// environment once, before any check starts, and hands the value in here;
// until then notices show none.
void set_backtrace_setting(const std::optional<std::string>& value) noexcept;

}  // namespace runner::engine
