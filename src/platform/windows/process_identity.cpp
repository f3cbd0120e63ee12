// Windows part of the platform's process identity (platform/process_identity.h).
#include "platform/process_identity.h"

#include "platform/windows/win32.h"

namespace vorn {

// Windows has no fork, so the id of the process never changes under an object
// and needs no cache refreshed by a fork handler.
ProcessId current_process_id() { return static_cast<ProcessId>(GetCurrentProcessId()); }

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(GetCurrentThreadId()); }

}  // namespace vorn
