// The lock that makes a region's producer its only one: exclusive, owned by
// the process (never by a thread), and gone with the process however it ends.
//
// On Linux it is an open-file-description lock (F_OFD_SETLK) on the first
// byte of the region's file, taken through an open file of its own, apart
// from the holders' flock (platform/linux/name_hold.cpp), with which it never
// interacts. A forked child closes its copy of that file without unlocking:
// fork passes an open file description, and with it the lock, on to the
// child, which would otherwise keep a killed producer's lock alive; closing a
// copy leaves the lock to the parent, which still has the file open. The
// file is opened and entered in the fork handler's list in one step that no
// fork from another thread can split, so every copy a child inherits is one
// its handler closes. What remains is a transient: a child holds its copies
// from the moment of fork until its fork handler has run, the first thing it
// does. A lock the parent lets go of meanwhile stays held for that moment,
// and the parent's next take of the same region may find it held by that
// child (the holder's pid in the header is then the parent's own). No child
// holds the lock for longer.
//
// On Windows it is the named file mapping "<region>#vorn-producer", which
// exists while its creator's handle is open: the system closes the handles of
// a process that ends.
#pragma once

#include <memory>
#include <string_view>

#include "platform/shared_mapping.h"

namespace vorn {

class ProducerLock {
 public:
  ProducerLock() = default;
  ~ProducerLock() { release(); }
  ProducerLock(const ProducerLock&) = delete;
  ProducerLock& operator=(const ProducerLock&) = delete;

  // Takes the lock of the region that mapping holds, called name; lets go of
  // any lock this object held first. False while another lock holds it, in
  // this process or in any other.
  bool take(const SharedMapping& mapping, std::string_view name);  // sync: producer lock
  void release();
  bool taken() const { return lock_ != nullptr; }

  // Whether some process holds the lock of the region that mapping holds.
  static bool held(const SharedMapping& mapping, std::string_view name);  // sync: producer lock

 private:
  std::shared_ptr<void> lock_;
};

}  // namespace vorn
