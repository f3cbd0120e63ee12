// Clients racing on shared memory, run as threads of the test or as forked
// processes that share its pages (a PageBlock or GuardedRegion shared with
// forked children), so that an atomic operation is also tested between
// address spaces.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "region/atomic_field.h"
#include "support/page_block.h"

namespace vorn::testing {

enum class Racers { threads, processes };

inline std::string racers_name(const ::testing::TestParamInfo<Racers>& info) {
  return info.param == Racers::threads ? "threads" : "processes";
}

// Runs body in `count` clients side by side and waits for them on
// destruction. What the clients did is judged by the memory they share. The
// clients start body together, once all of them are running: a process
// forked early would otherwise be done before the last one starts.
class RacingClients {
 public:
  RacingClients(Racers racers, int count, const std::function<void()>& body)
      : gate_(1, Sharing::kWithForkedChildren) {
    if (!gate_.ok()) {
      ADD_FAILURE() << "no page for the clients' start";
      return;
    }
    auto& arrived = *reinterpret_cast<std::uint32_t*>(gate_.page(0));
    const auto start_then_run = [&arrived, count, body] {
      fetch_add(arrived, 1U);
      while (load_acquire(arrived) < static_cast<std::uint32_t>(count)) std::this_thread::yield();
      body();
    };
    for (int i = 0; i < count; ++i) {
      if (racers == Racers::threads) {
        threads_.emplace_back(start_then_run);
        continue;
      }
#ifndef _WIN32
      const pid_t pid = fork();
      if (pid == 0) {
        start_then_run();
        _exit(0);
      }
      if (pid > 0) children_.push_back(pid);
#endif
    }
  }
  ~RacingClients() {
    for (std::thread& thread : threads_) thread.join();
#ifndef _WIN32
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
#endif
  }
  RacingClients(const RacingClients&) = delete;
  RacingClients& operator=(const RacingClients&) = delete;

  // True once a forked client has ended other than by leaving with 0, as one
  // that crashed does, so that a test waiting for the clients' count never
  // waits for a dead one. A thread cannot end so alone: a crash ends the test.
  bool one_failed() const {
#ifndef _WIN32
    for (pid_t pid : children_) {
      siginfo_t ended{};
      if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == pid && (ended.si_code != CLD_EXITED || ended.si_status != 0)) {
        return true;
      }
    }
#endif
    return false;
  }

 private:
  PageBlock gate_;
  std::vector<std::thread> threads_;
#ifndef _WIN32
  std::vector<pid_t> children_;
#endif
};

// The kinds of clients this system can run.
#ifdef _WIN32
inline const auto kEveryRacers = ::testing::Values(Racers::threads);
#else
inline const auto kEveryRacers = ::testing::Values(Racers::threads, Racers::processes);
#endif

}  // namespace vorn::testing
