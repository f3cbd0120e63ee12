// The calling process's id, cheap enough to ask on every frame read.
//
// Objects inherited by a forked child must not act on the parent's reader slot,
// so they compare the process that made a claim with the caller. getpid() is a
// system call; the id is cached and refreshed in the child by a fork handler.
#pragma once

#include <sys/types.h>

namespace vorn {

pid_t current_process_id();

}  // namespace vorn
