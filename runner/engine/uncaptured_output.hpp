// What a thread prints to standard output or error while nothing captures
// it, written by that thread itself with write(2), no lock shared with other
// threads: standard output line by line, standard error at once.
//
// Standard output keeps line buffering's meaning. Each line is written by
// the thread that printed it before its print returns; the complete lines of
// one print go out in writes of at most PIPE_BUF (4 KiB) bytes, each ending
// at a line's end, which the kernel keeps whole on a pipe as on a file or a
// terminal, so lines of different threads never mix. A line longer than
// PIPE_BUF goes out in one write of its own: whole on a file or a terminal,
// while on a full pipe the kernel may put another thread's lines between its
// pieces. The partial line a print leaves waits in a buffer of the thread's
// own until the line ends, the thread flushes (std::flush, fflush), its
// check ends or the thread ends; one longer than PIPE_BUF goes out at once.
#pragma once

#include <string_view>

namespace runner::engine {

// Writes `bytes` printed by the calling thread to `fd` (standard output or
// error) as described above. 0, or the errno of the write that failed.
[[nodiscard]] int write_uncaptured(int fd, std::string_view bytes) noexcept;

// Writes out the partial line the calling thread holds for standard output.
// 0, or the errno of the write that failed.
[[nodiscard]] int flush_uncaptured() noexcept;

// For a failure that ends the process: writes the calling thread's held
// partial line to standard output with write(2), allocating nothing and
// taking no lock. Async-signal-safe.
void write_uncaptured_while_dying() noexcept;

// In a forked child: forgets the held partial line, which is the parent's to
// write.
void forget_uncaptured() noexcept;

}  // namespace runner::engine
