// The standard streams while the runner has them: std::cout, std::cerr,
// std::clog, their wide twins and C stdio's stdout and stderr, taken over
// so that what a thread prints goes to its capture or out by its own writes.
#pragma once

#include <cstdio>

namespace runner::engine {

// Sets up, once per process, the arrangements that make capture work:
// std::cout, std::cerr, std::clog, their wide twins (as UTF-8) and C stdio's
// stdout and stderr, narrow and wide, go to the calling thread's capture
// when it has one and otherwise to the real descriptors, written by the
// printing thread itself (uncaptured_output.hpp: standard output line by
// line); a thread started by a capturing thread shares its capture
// (thread_interposer.cpp).
void install_capture();

// Whether `stream` is the stdout or stderr that install_capture put in place.
[[nodiscard]] bool is_capture_stream(FILE* stream) noexcept;

}  // namespace runner::engine
