// A named shared-memory object and this process's view of it: the platform
// layer's only door to shared memory. It knows nothing of what the bytes mean.
//
// On Linux the object called N is the POSIX shared-memory object /dev/shm/N
// (platform/posix). It exists while any process holds it through a
// SharedMapping with a handle, and its name vanishes when the last holder
// releases, is destroyed or exits normally; holders that all died without
// releasing leave an orphan that behaves as if the name did not exist. Only
// the owner may open the object (mode 0600, and objects of other users are
// refused).
//
// Every failure is the result false, and leaves the mapping empty or, after a
// failed remap, with a handle and no view. A SharedMapping is used by one
// thread at a time.
#pragma once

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

  // Creates the region called name, zero-filled, or joins the live one of
  // that name, and maps its first size bytes. Joining fails when the live
  // region is smaller than size. Whatever this mapping held is released first.
  bool create(std::string_view name, std::uint64_t size);

  // Joins the live region called name and maps its first size bytes (enough
  // for the opener to learn how much to remap). Whatever this mapping held is
  // released first.
  bool open(std::string_view name, std::uint64_t size);

  // Replaces the view with one of the first size bytes of the region. False,
  // changing nothing, without a handle; false with no view when the region is
  // smaller than size or the mapping fails.
  bool remap(std::uint64_t size);

  // Drops this mapping's view and handle. Safe to repeat.
  void release();

  // As release(), and the view's memory that copies of view_keepalive() still
  // hold is replaced by private zero-filled memory at the same addresses, so
  // writes through them no longer reach the region, nor a later region that
  // reuses its memory. Should the replacement fail, those copies keep the
  // region's memory as after release().
  void release_detaching_views();

  std::uint8_t* base() const { return base_; }
  std::uint64_t size() const { return size_; }
  bool has_handle() const { return hold_ != nullptr; }

  // Shares ownership of the current view: its memory stays mapped until
  // release() or remap() and every copy of this pointer are gone. It does not
  // hold the region's name. Empty when nothing is mapped.
  std::shared_ptr<void> view_keepalive() const { return view_; }

  // False in a process forked from the one that created or opened this
  // mapping; there, release only unmaps and closes this process's copies and
  // never removes the name. True when the mapping holds nothing.
  bool owned_by_this_process() const;

 private:
  bool map_view(std::uint64_t size);

  std::uint8_t* base_ = nullptr;
  std::uint64_t size_ = 0;
  std::unique_ptr<NameHold> hold_;
  std::shared_ptr<void> view_;
};

}  // namespace vorn
