// C stdio's stdout and stderr while the runner has the standard streams.
#pragma once

#include <cstdio>

namespace runner::engine {

// An unbuffered stdio stream whose bytes go, on the writing thread, to
// print_bytes(fd, ...) (capture.hpp); nullptr when it cannot be made. The
// narrow printing functions (printf, puts, fwrite, ...) defined beside it
// skip the stream, and with it the lock that every thread would take, for
// the streams install_capture puts in place.
[[nodiscard]] FILE* open_print_stream(const int* fd) noexcept;

}  // namespace runner::engine
