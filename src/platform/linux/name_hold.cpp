// Linux part of the platform's name hold (platform/name_hold.h).
//
// Lifetime of a named object, made to behave as on Windows: the name exists
// while any process holds the object through a NameHold and vanishes with the
// last holder, even when the holders died without letting go. Programs built
// separately take part by the same rules (docs/platforms.md, "Lifetime contract").
//
// Every holder keeps a shared flock on an open file description of its own,
// so "somebody holds it" means "a shared lock is held", and the kernel drops
// the locks of a process that dies. Exclusive locks are only tried without
// blocking and kept for an instant, to learn that nobody else holds. No lock
// is ever waited for: a process holding an exclusive lock for long (somebody
// else's program) makes joining fail after a short bounded retry.
// - Letting go: try the exclusive lock; if granted this was the last holder,
//   which unlinks the name if it still names the same inode, then closes. (A
//   refused conversion drops the shared lock on Linux; we close anyway.)
// - Joining: open the name; if the exclusive lock is granted nobody holds the
//   object: an orphan of dead holders, or an object of another program. A
//   join reports it absent and leaves it alone. Otherwise take the shared
//   lock, retrying briefly while a leaving holder's instant exclusive lock is
//   in place, and check that the name still names the inode now locked, since
//   that holder may have unlinked it in between; start over if not.
// - Making: the object is built unnamed (O_TMPFILE), its pages reserved
//   (fallocate, so a full file system refuses here rather than by SIGBUS at
//   the first touch of a page), locked, and only then linked under the name,
//   so it is never visible unheld. A name taken meanwhile means start over.
//   An unheld object found under the name is removed first, under its
//   exclusive lock, only when the caller recognises it as one of its own.
// Only the holder of the exclusive lock unlinks a name, and linking never
// replaces one, so a name cannot change between the inode check and the
// unlink. Each start-over means another process changed the name; they are
// bounded, and a caller that loses every race gets nothing.
//
// A forked child shares its parent's open file and lock, so a parent letting
// go would take itself for the last holder while the child still uses the
// object. So the child takes a hold of its own on its first use of the view
// (SharedMapping::base): it re-opens the object through /proc/self/fd, a new
// open file description, and takes its own shared lock. A child that never
// touches the object takes nothing and only closes its copy, so the parent
// alone decides when the name goes; one whose own hold cannot be taken never
// locks and never unlinks.
// Holds still live at normal exit let go then (atexit), so a process that
// forgot to release leaves nothing behind; an abnormal exit leaves an orphan
// that the next creation of that name removes.
#include "platform/linux/name_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/linux/access_group.h"
#include "platform/linux/region_name.h"
#include "platform/process_identity.h"
#include "platform/region_state.h"

namespace vorn {

namespace {

constexpr int kMaxAttempts = 16;
// A leaving holder keeps its exclusive lock for microseconds; a lock refused
// for this long belongs to somebody else's program.
constexpr int kSharedLockTries = 50;
constexpr long kSharedLockPauseNs = 1'000'000;
// How much of an unheld object a creator reads to recognise it.
constexpr std::size_t kRecognitionBytes = 4096;

// Every hold of this process, for the exit handler. Both are constant
// initialised and never destroyed, so holds destroyed during static
// destruction still find them.
std::mutex g_holds_mutex;
NameHold* g_first_hold = nullptr;

using ProcFdPath = char[32];

// The path that opens descriptor fd's file anew, as a new open file.
void proc_fd_path(int fd, ProcFdPath& out) {
  std::snprintf(out, sizeof out, "/proc/self/fd/%d", fd);
}

bool names_inode(const std::string& path, int fd) {
  struct stat at_name{};
  struct stat held{};
  return lstat(path.c_str(), &at_name) == 0 && fstat(fd, &held) == 0 &&
         at_name.st_dev == held.st_dev && at_name.st_ino == held.st_ino;
}

void unlink_if_names_inode(const std::string& path, int fd) {
  if (names_inode(path, fd)) unlink(path.c_str());
}

bool lock_shared_briefly(int fd) {
  for (int attempt = 0; attempt < kSharedLockTries; ++attempt) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const timespec pause{0, kSharedLockPauseNs};
    nanosleep(&pause, nullptr);
  }
  return false;
}

bool recognised(int fd, NameHold::Recognizer is_ours) {
  if (is_ours == nullptr) return false;
  std::uint8_t first_bytes[kRecognitionBytes];
  const ssize_t length = pread(fd, first_bytes, sizeof first_bytes, 0);
  return length > 0 && is_ours(first_bytes, static_cast<std::size_t>(length));
}

enum class Joining { held, absent, unheld, orphan_removed, name_moved, refused };

// With a recognizer, an unheld object that it recognises is removed; without
// one, or unrecognised, it is left as it is.
// A creator joins only its own objects.
Joining try_join(const std::string& path, bool creating, NameHold::Recognizer remove_if_ours,
                 int& fd_out) {
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Joining::absent : Joining::refused;
  if (!(creating ? own_object(fd) : acceptable_object(fd))) {
    close(fd);
    return Joining::refused;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // A last holder may have unlinked the name since we opened it.
    Joining found = Joining::name_moved;
    if (names_inode(path, fd)) {
      found = recognised(fd, remove_if_ours) ? Joining::orphan_removed : Joining::unheld;
      if (found == Joining::orphan_removed) unlink(path.c_str());
    }
    close(fd);
    return found;
  }
  if (errno != EWOULDBLOCK || !lock_shared_briefly(fd)) {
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

// Sizes the object and takes its pages now. ftruncate alone reserves nothing
// on tmpfs: a full /dev/shm would then fail later, at the first touch of a
// page, with SIGBUS.
bool reserve(int fd, std::uint64_t size) {
  int rc;
  int attempts = 0;
  do {
    rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (rc == EINTR && ++attempts < kMaxAttempts);
  return rc == 0;
}

enum class Making { made, name_taken, failed };

// The mark goes in before the link, so that a creator that dies right after
// linking leaves an object that the next creation recognises as an orphan.
bool write_mark(int fd, std::string_view mark) {
  std::size_t written = 0;
  int attempts = 0;
  while (written < mark.size() && attempts++ < kMaxAttempts) {
    const ssize_t n =
        pwrite(fd, mark.data() + written, mark.size() - written, static_cast<off_t>(written));
    if (n > 0) written += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR) return false;
  }
  return written == mark.size();
}

Making try_make(const std::string& path, std::uint64_t size, std::string_view mark, int& fd_out) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return Making::failed;
  const int fd = open(kRegionDirectory, O_TMPFILE | O_RDWR | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return Making::failed;
  ProcFdPath fd_path;
  proc_fd_path(fd, fd_path);
  // fchmod because the umask may have taken bits from the open's mode.
  if (fchmod(fd, kOwnerOnly) != 0 || !reserve(fd, size) || !write_mark(fd, mark) ||
      flock(fd, LOCK_SH | LOCK_NB) != 0) {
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

// Anyone may put a file under any name in /dev/shm: joining another user's
// object would let that user read frames or inject control messages. So an
// object of another user is taken only when it is shared exactly as a
// creation shares it with a group (platform/access_group.h), with a group of
// this process's, and only to use it, never to create over it.
bool acceptable_object(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid == geteuid()) return true;
  return (st.st_mode & 07777) == kGroupShared && in_own_groups(st.st_gid);
}

bool own_object(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

std::unique_ptr<NameHold> NameHold::join(const std::string& path) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    int fd = -1;
    const Joining joining = try_join(path, false, nullptr, fd);
    if (joining == Joining::held) return std::unique_ptr<NameHold>(new NameHold(fd, path));
    if (joining != Joining::name_moved) return nullptr;
  }
  return nullptr;
}

std::unique_ptr<NameHold> NameHold::join_or_make(const std::string& path, std::uint64_t size,
                                                 Recognizer is_ours, std::string_view mark) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    int fd = -1;
    const Joining joining = try_join(path, true, is_ours, fd);
    if (joining == Joining::held) return std::unique_ptr<NameHold>(new NameHold(fd, path));
    if (joining == Joining::refused || joining == Joining::unheld) return nullptr;
    if (joining != Joining::absent) continue;
    const Making making = try_make(path, size, mark, fd);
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
  struct stat st{};
  if (fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool NameHold::owned_by_this_process() const {
  return owner_pid_ == static_cast<pid_t>(current_process_id());
}

void NameHold::let_go_locked() {
  if (fd_ < 0) return;
  if (owned_by_this_process() && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    unlink_if_names_inode(path_, fd_);
  }
  close(fd_);
  fd_ = -1;
}

void NameHold::take_own_hold() {
  const pid_t self = static_cast<pid_t>(current_process_id());
  if (owner_pid_ == self || refused_pid_ == self) return;
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  refused_pid_ = self;
  if (fd_ < 0) return;
  ProcFdPath fd_path;
  proc_fd_path(fd_, fd_path);
  const int own = open(fd_path, O_RDWR | O_CLOEXEC);
  if (own < 0) return;
  // dup3 closes the inherited descriptor; the parent's lock stays, since the
  // parent still has the open file it belongs to.
  if (lock_shared_briefly(own) && dup3(own, fd_, O_CLOEXEC) == fd_) owner_pid_ = self;
  close(own);
}

// Views stay mapped: code running after this handler may still read them.
void NameHold::let_go_of_all_at_exit() {
  std::lock_guard<std::mutex> lock(g_holds_mutex);
  for (NameHold* hold = g_first_hold; hold != nullptr; hold = hold->next_) {
    if (hold->owned_by_this_process()) hold->let_go_locked();
  }
}

std::unique_ptr<NameHold> NameHold::join_region(std::string_view name) {
  const auto path = region_path(name);
  return path ? join(*path) : nullptr;
}

std::unique_ptr<NameHold> NameHold::join_or_make_region(std::string_view name, std::uint64_t size,
                                                        Recognizer is_ours, std::string_view mark) {
  const auto path = region_path(name);
  return path ? join_or_make(*path, size, is_ours, mark) : nullptr;
}

// The exclusive lock is only tried and dropped at once, as a join tries it.
RegionState region_state(std::string_view name, SharedMapping::Recognizer is_ours) {
  const auto path = region_path(name);
  if (!path) return {};
  const int fd = open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  RegionState state;
  struct stat st{};
  if (own_object(fd) && fstat(fd, &st) == 0) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      state = {RegionPresence::kHeld, static_cast<std::uint64_t>(st.st_size)};
    } else if (recognised(fd, is_ours)) {
      state.presence = RegionPresence::kOrphaned;
    }
  }
  close(fd);
  return state;
}

}  // namespace vorn
