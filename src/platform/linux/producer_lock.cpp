// Linux part of the producer lock (platform/producer_lock.h): an OFD lock on
// the first byte of the region's file.
#include "platform/producer_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/linux/name_hold.h"

namespace vorn {

namespace {

// Every lock file of this process, for the fork handler. Both are constant
// initialised and never destroyed.
std::mutex g_lock_files_mutex;
struct LockFile;
LockFile* g_first_lock_file = nullptr;

// An open file of the region that carries the lock. It is closed, never
// unlocked: the lock goes with the last descriptor of its open file.
struct LockFile {
  // Enters the file in the list; the caller holds the list's mutex, under
  // which it also opened the file.
  explicit LockFile(int descriptor) : fd(descriptor) {
    next = g_first_lock_file;
    if (next != nullptr) next->prev = this;
    g_first_lock_file = this;
  }
  ~LockFile() {
    std::lock_guard<std::mutex> lock(g_lock_files_mutex);
    if (fd >= 0) close(fd);
    if (prev != nullptr) prev->next = next;
    if (next != nullptr) next->prev = prev;
    if (g_first_lock_file == this) g_first_lock_file = next;
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  int fd;
  LockFile* prev = nullptr;
  LockFile* next = nullptr;
};

// The fork handlers hold the list's mutex across fork, so the child finds the
// list whole; the child then closes its copies, leaving the parent's locks in
// place.
void before_fork() { g_lock_files_mutex.lock(); }
void after_fork_in_parent() { g_lock_files_mutex.unlock(); }
void after_fork_in_child() {
  for (LockFile* file = g_first_lock_file; file != nullptr; file = file->next) {
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
  }
  g_lock_files_mutex.unlock();
}

bool fork_handlers_installed() {
  static const bool installed =
      pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  return installed;
}

struct flock first_byte(short type) {
  struct flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

}  // namespace

bool ProducerLock::take(const SharedMapping& mapping, std::string_view) {
  release();
  const NameHold* hold = mapping.name_hold();
  if (hold == nullptr || hold->fd() < 0 || !fork_handlers_installed()) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", hold->fd());
  std::shared_ptr<LockFile> file;
  {
    // Opening the file and entering it in the list are one step to a fork
    // from another thread: the fork handler's prepare step takes the same
    // mutex, so every child is made with a list that names each copy it
    // inherits, and closes them all.
    std::lock_guard<std::mutex> lock(g_lock_files_mutex);
    // A new open file description of the same object, whose lock no other
    // descriptor of this process shares.
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    file = std::make_shared<LockFile>(fd);
  }
  struct flock range = first_byte(F_WRLCK);
  if (fcntl(file->fd, F_OFD_SETLK, &range) != 0) return false;
  lock_ = std::move(file);
  return true;
}

void ProducerLock::release() { lock_.reset(); }

bool ProducerLock::held(const SharedMapping& mapping, std::string_view) {
  const NameHold* hold = mapping.name_hold();
  if (hold == nullptr || hold->fd() < 0) return false;
  // The holder's own open file carries no OFD lock, so the probe reports any
  // producer's lock, this process's included.
  struct flock range = first_byte(F_WRLCK);
  return fcntl(hold->fd(), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

}  // namespace vorn
