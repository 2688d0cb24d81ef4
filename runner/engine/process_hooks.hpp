// The hooks the program entry installs in the process before the first check
// starts.
#pragma once

namespace runner::engine {

// The program entry's one call, before the first check starts: the standard
// streams (install_capture, with capture on or off: with it off, every
// thread writes its own lines without waiting for the others), the crash
// handlers, and the fork handler: a forked child's output goes to the real
// descriptors from the fork on, and its exit ends only itself.
void install_process_hooks(bool capture);

}  // namespace runner::engine
