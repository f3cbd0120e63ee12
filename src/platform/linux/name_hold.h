// Linux part of the platform's name hold (platform/name_hold.h).
//
// A process's hold on a named shared-memory object: its own open file of the
// object and the shared lock that counts it among the object's holders. The
// name exists while anybody holds the object and vanishes with the last
// holder; name_hold.cpp tells how.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared_mapping.h"

namespace vorn {

// Whether the open file fd is an object a hold may take: a regular file of
// this user, or one shared with a group of this process (name_hold.cpp).
bool acceptable_object(int fd);
// Whether it is a regular file of this user: what a creation may take.
bool own_object(int fd);

class NameHold {
 public:
  using Recognizer = SharedMapping::Recognizer;

  // Holds the live object at path. nullptr when there is none, when nobody
  // holds it (an orphan of holders that died, or somebody else's object; it is
  // left as it is), when it is refused (not a regular file, or owned by
  // another user), or when a lock stays refused for longer than a short bound.
  static std::unique_ptr<NameHold> join(const std::string& path);

  // Holds the live object at path, whatever its size, or, when there is none,
  // a new zero-filled object of size bytes made there with mode 0600, its
  // pages reserved. An object that nobody holds is removed first, but only
  // when is_ours recognises it; otherwise nullptr, and it stays. nullptr also
  // when the object is refused, cannot be made or its pages cannot be
  // reserved (then no name is left behind). A new object holds mark at its
  // start before it is linked under the name.
  static std::unique_ptr<NameHold> join_or_make(const std::string& path, std::uint64_t size,
                                                Recognizer is_ours, std::string_view mark);

  // join and join_or_make of the region called name; nullptr for a name the
  // platform refuses.
  static std::unique_ptr<NameHold> join_region(std::string_view name);
  static std::unique_ptr<NameHold> join_or_make_region(std::string_view name, std::uint64_t size,
                                                       Recognizer is_ours, std::string_view mark);

  // Lets go: the last holder removes the name.
  ~NameHold();
  NameHold(const NameHold&) = delete;
  NameHold& operator=(const NameHold&) = delete;

  // -1 once the hold has let go at exit.
  int fd() const { return fd_; }

  // The object's size now; a view must not reach beyond it, since touching
  // such a page raises SIGBUS.
  std::optional<std::uint64_t> object_size() const;

  // False in a forked child until take_own_hold succeeds: until then it
  // shares the parent's open file and lock, and never removes the name.
  bool owned_by_this_process() const;

  // In a forked child, makes the hold the child's own, so that the parent
  // letting go no longer removes the name while the child uses the object.
  // Tried once per process; nothing to do where the hold is already its own.
  void take_own_hold();

 private:
  NameHold(int fd, std::string path);
  void let_go_locked();
  static void let_go_of_all_at_exit();

  int fd_;
  std::string path_;
  pid_t owner_pid_;
  pid_t refused_pid_ = 0;
  NameHold* prev_ = nullptr;
  NameHold* next_ = nullptr;
};

}  // namespace vorn
