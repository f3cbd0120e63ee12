// The producer lock reaches no child of a fork made by another thread while
// a server is being created, however the fork falls.
//
// This program widens the moment after the lock's file is opened: its own
// open() returns a path under /proc/self/fd only after a pause, while a test
// asks for it. A fork from another thread then often falls between the open
// and what follows it. open() is defined here, and so in this program only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "consumer/client.h"
#include "producer/server.h"
#include "support/region_names.h"

namespace {

std::atomic<bool> g_widen_opens{false};

// The flags with which open() takes a mode (O_CREAT, and O_TMPFILE's own bit),
// spelt out since <fcntl.h> may declare open() itself.
constexpr int kOpenTakesMode = 0100 | 020000000;

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & kOpenTakesMode) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  using Open = int (*)(const char*, int, ...);
  static const auto real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  const int fd = real_open(path, flags, mode);
  if (g_widen_opens.load() && std::strncmp(path, "/proc/self/fd/", 14) == 0) {
    const timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  return fd;
}

namespace vorn {
namespace {

constexpr RegionConfig kSmall{2, 2, 0, 256, 256};

class WidenedOpens {
 public:
  WidenedOpens() { g_widen_opens.store(true); }
  ~WidenedOpens() { g_widen_opens.store(false); }
  WidenedOpens(const WidenedOpens&) = delete;
  WidenedOpens& operator=(const WidenedOpens&) = delete;
};

class ProducerLockForkTest : public testing::RegionTest<> {};

// Forks children that live without exec until the forker stops, one after
// another, as long as asked to and until it has made kMaxForks, holding back
// while asked to. Counts the forks begun and those whose child has run its
// fork handlers (a child writes a byte only after fork has returned in it).
class Forker {
 public:
  static constexpr std::uint64_t kMaxForks = 60;

  void run() {
    int settled_pipe[2];
    int release_pipe[2];
    ASSERT_EQ(pipe(settled_pipe), 0);
    ASSERT_EQ(pipe(release_pipe), 0);
    std::vector<pid_t> children;
    while (!stop_.load()) {
      if (held_back_.load() || begun_.load() == kMaxForks) {
        std::this_thread::yield();
        continue;
      }
      begun_.fetch_add(1);
      const pid_t pid = fork();
      if (pid == 0) {
        close(release_pipe[1]);
        char byte = 1;
        if (write(settled_pipe[1], &byte, 1) != 1) _exit(1);
        _exit(read(release_pipe[0], &byte, 1) == 0 ? 0 : 1);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
      char byte = 0;
      ASSERT_EQ(read(settled_pipe[0], &byte, 1), 1);
      settled_.fetch_add(1);
    }
    close(release_pipe[1]);
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
    close(release_pipe[0]);
    close(settled_pipe[0]);
    close(settled_pipe[1]);
  }

  // Holds back further forks and waits until every child forked so far has
  // run its fork handlers.
  void hold_back() {
    held_back_.store(true);
    while (settled_.load() != begun_.load()) std::this_thread::yield();
  }
  void go_on() { held_back_.store(false); }
  void stop() { stop_.store(true); }
  std::uint64_t settled() const { return settled_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_back_{false};
  std::atomic<std::uint64_t> begun_{0};
  std::atomic<std::uint64_t> settled_{0};
};

// A child holds copies of the lock's file only until its fork handler has
// run. So a creation refused meanwhile (by this process's own pid) is tried
// again once no child is left before its handler: that try must succeed.
TEST_F(ProducerLockForkTest, no_child_forked_by_another_thread_keeps_the_producer_lock) {
  const std::string name = region_name();
  Forker forker;
  std::thread forking([&] { forker.run(); });
  std::uint64_t created = 0;
  std::uint64_t transient = 0;
  std::vector<std::string> refusals;
  // A client keeps the region, so that every creation takes the same object
  // and its lock again.
  Server server;
  ASSERT_TRUE(server.create(name, kSmall, {}));
  Client client;
  ASSERT_TRUE(client.open(name));
  server.destroy();
  const WidenedOpens widened;
  while (forker.settled() < Forker::kMaxForks) {
    if (!server.create(name, kSmall, {})) {
      ++transient;
      forker.hold_back();
      if (!server.create(name, kSmall, {})) refusals.push_back(server.last_error().message());
      forker.go_on();
    }
    if (server.has_region()) ++created;
    server.destroy();
  }
  forker.stop();
  forking.join();
  client.close();
  EXPECT_GT(created, 0u);
  EXPECT_TRUE(refusals.empty()) << refusals.size() << " creations refused with no child before "
                                << "its fork handler, the first: " << refusals.front() << " ("
                                << transient << " refused while one may have been)";
}

}  // namespace
}  // namespace vorn
