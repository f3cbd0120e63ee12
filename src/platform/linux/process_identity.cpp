// Linux part of the platform's process identity (platform/process_identity.h).
#include "platform/process_identity.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace vorn {

namespace {

// Zero until the first call to current_process_id fills it; afterwards the fork handler rewrites
// it in each child, so a forked child never reads its parent's id.
std::atomic<pid_t> cached_pid{0};

void refresh_after_fork() { cached_pid.store(getpid(), std::memory_order_relaxed); }

}  // namespace

ProcessId current_process_id() {
  // Runs once per process image: the handler is registered for the child side only, and the direct
  // call fills the cache for the caller.
  static const bool handler_installed = [] {
    pthread_atfork(nullptr, nullptr, refresh_after_fork);
    refresh_after_fork();
    return true;
  }();
  static_cast<void>(handler_installed);
  return static_cast<ProcessId>(cached_pid.load(std::memory_order_relaxed));
}

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace vorn
