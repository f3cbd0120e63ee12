// Lifetime of a named object, made to behave as on Windows: the name exists
// while any process holds the object through a NameHold and vanishes with the
// last holder, even when the holders died without letting go.
//
// Every holder keeps a shared flock on its own open file of the object, so
// "somebody holds it" means "a shared lock is held", and the kernel drops the
// locks of a process that dies. Exclusive locks are only tried without
// blocking and kept for an instant, to learn that nobody else holds:
// - Letting go: try the exclusive lock; if granted this was the last holder,
//   which unlinks the name if it still names the same inode, then closes. (A
//   refused conversion drops the shared lock on Linux; we close anyway.)
// - Joining: open the name; if the exclusive lock is granted nobody holds the
//   object, an orphan of dead holders: unlink it and report no object.
//   Otherwise take the shared lock, which waits out an instant exclusive one,
//   and check that the name still names the inode now locked, since its last
//   holder may have unlinked it in between; start over if not.
// - Making: the object is built unnamed (O_TMPFILE), sized and locked, and
//   only then linked under the name, so it is never visible unheld. A name
//   taken meanwhile means start over.
// Only the holder of the exclusive lock unlinks a name, and linking never
// replaces one, so a name cannot change between the inode check and the
// unlink. Each start-over means another process changed the name; they are
// bounded, and a caller that loses every race gets nothing.
//
// A forked child shares its parent's open file and lock, so its hold is not
// its own: it only closes its descriptor, never locks and never unlinks.
// Holds still live at normal exit let go then (atexit), so a process that
// forgot to release leaves nothing behind; an abnormal exit leaves an orphan
// that the next join removes.
#include "region/platform/posix/name_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "region/platform/posix/region_name.h"

namespace vorn {

namespace {

constexpr int kMaxAttempts = 16;
constexpr mode_t kOwnerOnly = 0600;

// Every hold of this process, for the exit handler. Both are constant
// initialised and never destroyed, so holds destroyed during static
// destruction still find them.
std::mutex g_holds_mutex;
NameHold* g_first_hold = nullptr;

bool names_inode(const std::string& path, int fd) {
  struct stat at_name {};
  struct stat held {};
  return lstat(path.c_str(), &at_name) == 0 && fstat(fd, &held) == 0 &&
         at_name.st_dev == held.st_dev && at_name.st_ino == held.st_ino;
}

void unlink_if_names_inode(const std::string& path, int fd) {
  if (names_inode(path, fd)) unlink(path.c_str());
}

// Anyone may put a file under any name in /dev/shm: joining another user's
// object would let that user read frames or inject control messages.
bool acceptable(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool lock_shared(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

enum class Joining { held, absent, orphan_removed, name_moved, refused };

Joining try_join(const std::string& path, int& fd_out) {
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Joining::absent : Joining::refused;
  if (!acceptable(fd)) {
    close(fd);
    return Joining::refused;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlink_if_names_inode(path, fd);
    close(fd);
    return Joining::orphan_removed;
  }
  if (errno != EWOULDBLOCK || !lock_shared(fd)) {
    close(fd);
    return Joining::refused;
  }
  if (!names_inode(path, fd)) {
    close(fd);
    return Joining::name_moved;
  }
  fd_out = fd;
  return Joining::held;
}

enum class Making { made, name_taken, failed };

Making try_make(const std::string& path, std::uint64_t size, int& fd_out) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return Making::failed;
  const int fd = open(kRegionDirectory, O_TMPFILE | O_RDWR | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return Making::failed;
  char fd_path[40];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  // fchmod because the umask may have taken bits from the open's mode.
  if (fchmod(fd, kOwnerOnly) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      flock(fd, LOCK_SH) != 0) {
    close(fd);
    return Making::failed;
  }
  if (linkat(AT_FDCWD, fd_path, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const bool taken = errno == EEXIST;
    close(fd);
    return taken ? Making::name_taken : Making::failed;
  }
  fd_out = fd;
  return Making::made;
}

}  // namespace

std::unique_ptr<NameHold> NameHold::join(const std::string& path) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    int fd = -1;
    const Joining joining = try_join(path, fd);
    if (joining == Joining::held) return std::unique_ptr<NameHold>(new NameHold(fd, path));
    if (joining != Joining::name_moved) return nullptr;
  }
  return nullptr;
}

std::unique_ptr<NameHold> NameHold::join_or_make(const std::string& path, std::uint64_t size) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    int fd = -1;
    const Joining joining = try_join(path, fd);
    if (joining == Joining::held) return std::unique_ptr<NameHold>(new NameHold(fd, path));
    if (joining == Joining::refused) return nullptr;
    if (joining != Joining::absent) continue;
    const Making making = try_make(path, size, fd);
    if (making == Making::made) return std::unique_ptr<NameHold>(new NameHold(fd, path));
    if (making == Making::failed) return nullptr;
  }
  return nullptr;
}

NameHold::NameHold(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), owner_pid_(getpid()) {
  static const bool exit_handler_registered = std::atexit(let_go_of_all_at_exit) == 0;
  (void)exit_handler_registered;
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  next_ = g_first_hold;
  if (next_ != nullptr) next_->prev_ = this;
  g_first_hold = this;
}

NameHold::~NameHold() {
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  let_go_locked();
  if (prev_ != nullptr) prev_->next_ = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
  if (g_first_hold == this) g_first_hold = next_;
}

std::optional<std::uint64_t> NameHold::object_size() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool NameHold::owned_by_this_process() const { return owner_pid_ == getpid(); }

void NameHold::let_go_locked() {
  if (fd_ < 0) return;
  if (owned_by_this_process() && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    unlink_if_names_inode(path_, fd_);
  }
  close(fd_);
  fd_ = -1;
}

// Views stay mapped: code running after this handler may still read them.
void NameHold::let_go_of_all_at_exit() {
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  for (NameHold* hold = g_first_hold; hold != nullptr; hold = hold->next_) {
    if (hold->owned_by_this_process()) hold->let_go_locked();
  }
}

}  // namespace vorn
