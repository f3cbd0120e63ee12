// The calling process's and thread's ids, cheap enough to ask on every frame
// read.
//
// Objects inherited by a forked child must not act on the parent's reader slot,
// so they compare the process that made a claim with the caller. Asking the
// kernel is a system call; the POSIX layer caches the id and refreshes it in
// the child by a fork handler.
#pragma once

#include <cstdint>

namespace vorn {

using ProcessId = std::uint64_t;

ProcessId current_process_id();

// The calling thread's numeric id, as the system numbers threads.
std::uint32_t current_thread_id();

}  // namespace vorn
