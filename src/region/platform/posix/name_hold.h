// A process's hold on a named shared-memory object: its open file of the
// object and the shared lock that counts it among the object's holders. The
// name exists while anybody holds the object and vanishes with the last
// holder; name_hold.cpp tells how.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

class NameHold {
 public:
  // Holds the object at path. nullptr when there is none, when nobody holds
  // it (an orphan of holders that died; it is removed), or when it is refused
  // (not a regular file, or owned by another user).
  static std::unique_ptr<NameHold> join(const std::string& path);

  // Holds the live object at path, whatever its size, or, when there is none,
  // a new zero-filled object of size bytes made there with mode 0600. nullptr
  // when the object is refused or cannot be made.
  static std::unique_ptr<NameHold> join_or_make(const std::string& path, std::uint64_t size);

  // Lets go: the last holder removes the name.
  ~NameHold();
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  // -1 once the hold has let go at exit.
  int fd() const { return fd_; }

  // The object's size now; a view must not reach beyond it, since touching
  // such a page raises SIGBUS.
  std::optional<std::uint64_t> object_size() const;

  // False in a process forked from the one that took the hold: the child
  // shares the parent's open file and lock, so the hold is not its own.
  bool owned_by_this_process() const;

 private:
  NameHold(int fd, std::string path);
  void let_go_locked();
  static void let_go_of_all_at_exit();

  int fd_;
  std::string path_;
  pid_t owner_pid_;
  NameHold* prev_ = nullptr;
  NameHold* next_ = nullptr;
};

}  // namespace vorn
