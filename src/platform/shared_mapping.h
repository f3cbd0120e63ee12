// A named shared-memory object and this process's view of it: the platform
// layer's only door to shared memory. It knows nothing of what the bytes mean.
//
// What every platform must do:
// - The object lives while any process holds it through a SharedMapping with
//   a handle, in whatever way the process ends.
// - Creation reserves the object's memory before it reports success, so that
//   a system short of memory refuses the creation instead of failing later at
//   the first touch of a page.
// - Nothing waits without bound: a lock that another program keeps is a
//   failure after a short bounded retry.
// - Nothing removes or replaces an object that somebody else may own. An open
//   never removes anything. Where holders that died can leave an object behind
//   under its name (an orphan), only a creation removes it, and only when the
//   caller's Recognizer accepts its first bytes and nobody holds it; on a
//   platform that removes an object with its last handle (Windows) there are
//   no orphans and the Recognizer is never called.
// - A forked child that inherits a SharedMapping becomes a holder of its own
//   when it first asks for the view (base()), so the parent letting go never
//   takes the object away from a child that uses it.
//
// On Linux the object called N is the POSIX shared-memory object /dev/shm/N
// (platform/linux; the lock protocol is in name_hold.cpp and docs/platforms.md). An
// orphan behaves as if the name did not exist, except that it blocks the
// creation of a name it is not recognised under. Only the owner may open the
// object (mode 0600, and objects of other users are refused).
//
// On Windows the object called N is the file mapping N backed by the paging
// file (platform/windows), named in the caller's session with no prefix added.
// The system keeps it while any process holds a handle to it and removes the
// name with the last handle, also when holders die. Objects are whole pages,
// and a view is trusted only once its pages are found committed.
//
// Every failure is the result false, and leaves the mapping empty or, after a
// failed remap, with a handle and no view. A SharedMapping is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vorn {

// The platform's hold on a named object, which keeps its name alive.
class NameHold;

class SharedMapping {
 public:
  SharedMapping();
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // Recognises, from its first bytes (as many as the object has, up to a
  // page), an object made by this program.
  using Recognizer = bool (*)(const std::uint8_t* first_bytes, std::size_t length);

  // Creates the region called name, zero-filled with its memory reserved, or
  // joins the live one of that name, and maps its first size bytes. Joining
  // fails when the live region is smaller than size. An orphan under the name
  // is removed first when is_ours recognises it, and otherwise makes the
  // creation fail. A new object holds mark at its start before its name
  // appears, so that one whose creator died before writing more is still
  // recognised as an orphan. Whatever this mapping held is released first.
  bool create(std::string_view name, std::uint64_t size, Recognizer is_ours = nullptr,
              std::string_view mark = {});

  // Joins the live region called name and maps its first size bytes (enough
  // for the opener to learn how much to remap). Whatever this mapping held is
  // released first.
  bool open(std::string_view name, std::uint64_t size);

  // Replaces the view with one of the first size bytes of the region. False,
  // changing nothing, without a handle; false with no view when the region is
  // smaller than size or the mapping fails.
  bool remap(std::uint64_t size);

  // Takes other's view, without a handle of its own: both mappings then reach
  // the region at the same addresses, as threads that a race detector watches
  // must (it relates accesses by address). The view stays mapped while this
  // mapping keeps it. Whatever this mapping held is released first.
  void share_view_of(const SharedMapping& other);

  // Drops this mapping's view and handle. Safe to repeat.
  void release();

  // As release(), and the view's memory that copies of view_keepalive() still
  // hold is replaced by private zero-filled memory at the same addresses, so
  // writes through them no longer reach the region, nor a later region that
  // reuses its memory. Should the replacement fail, those copies keep the
  // region's memory as after release().
  void release_detaching_views();

  // The view. In a forked child the first call takes the child's own hold on
  // the object; a platform without fork just returns the view.
  std::uint8_t* base() const;
  std::uint64_t size() const { return size_; }
  bool has_handle() const { return hold_ != nullptr; }
  // The platform's hold on the region, for platform code that locks it.
  const NameHold* name_hold() const { return hold_.get(); }

  // Shares ownership of the current view: its memory stays mapped until
  // release() or remap() and every copy of this pointer are gone. It does not
  // hold the region's name. Empty when nothing is mapped.
  std::shared_ptr<void> view_keepalive() const { return view_; }

  // False in a forked child that has not used the view yet (or whose own hold
  // could not be taken); there, release only unmaps and closes this process's
  // copies and never removes the name. True when the mapping holds nothing.
  bool owned_by_this_process() const;

 private:
  bool map_view(std::uint64_t size);

  std::uint8_t* base_ = nullptr;
  std::uint64_t size_ = 0;
  std::unique_ptr<NameHold> hold_;
  std::shared_ptr<void> view_;
};

}  // namespace vorn
