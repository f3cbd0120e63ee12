// A forked child process running a function of the test, for POSIX-only tests
// that need a second process sharing the test's state (program_copy.h starts a
// second process on every system).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "support/process_link.h"

namespace vorn::testing {

class ChildProcess {
 public:
  // The child runs body with its side of the link and leaves by _exit with
  // body's result, so the test framework's exit work runs only in the parent.
  // A child waiting for a signal is freed when the parent closes its side.
  explicit ChildProcess(const std::function<int(const Link&)>& body) {
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0) return;
    if (pipe(to_child) != 0) {
      close(to_parent[0]);
      close(to_parent[1]);
      return;
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(to_parent[0]);
      close(to_child[1]);
      Link child_side(to_child[0], to_parent[1]);
      _exit(body(child_side));
    }
    close(to_parent[1]);
    close(to_child[0]);
    parent_side_ = Link(to_parent[0], to_child[1]);
  }

  ~ChildProcess() {
    parent_side_.close_ends();
    wait();
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const Link& link() const { return parent_side_; }
  void kill_hard() const {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

  // The child's exit code once it has ended within timeout_ns, else -1 with
  // the child still running (or not started, or killed by a signal).
  int wait_for(std::uint64_t timeout_ns) {
    const timespec pause{0, 1'000'000};
    for (std::uint64_t waited = 0; pid_ > 0 && !reaped_; waited += 1'000'000) {
      int status = 0;
      const pid_t rc = waitpid(pid_, &status, WNOHANG);
      if (rc == pid_) {
        reaped_ = true;
        if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
        break;
      }
      if (waited >= timeout_ns) return -1;
      nanosleep(&pause, nullptr);
    }
    return exit_code_;
  }

  // The child's exit code, or -1 when it was not started or did not exit
  // normally (killed by a signal).
  int wait() {
    if (pid_ > 0 && !reaped_) {
      int status = 0;
      pid_t rc;
      do {
        rc = waitpid(pid_, &status, 0);
      } while (rc < 0 && errno == EINTR);
      reaped_ = true;
      if (rc == pid_ && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    }
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  Link parent_side_;
};

}  // namespace vorn::testing
