// The pool of check stacks: stacks of our own mapping that outlive the check
// threads that ran on them.
#pragma once

#include <cstddef>

namespace runner::engine {

// A stack of `bytes` (a multiple of stack_page_size()) from the pool, or
// nullptr.
[[nodiscard]] void* take_pooled_stack(std::size_t bytes);

// Only once no thread runs on `stack` any more.
void give_back_pooled_stack(void* stack);

// Makes the pool now, on the runner's thread before it starts any thread
// (see prepare_alt_stack_pool).
void prepare_stack_pool();

// Stacks in the pool are for sizes rounded up to whole pages.
[[nodiscard]] std::size_t stack_page_size() noexcept;

}  // namespace runner::engine
