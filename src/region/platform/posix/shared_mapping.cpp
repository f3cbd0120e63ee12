/*
 * Maps a named shared-memory object into this process: region_path turns the name into a path, a
 * NameHold joins or makes the object, and map_view maps its first bytes shared and read-write. The
 * view is a shared_ptr whose deleter unmaps, so copies from view_keepalive keep the memory mapped
 * after this mapping drops its own pointer. Create and open release everything when they fail.
 */
#include "region/platform/shared_mapping.h"

#include <sys/mman.h>

#include "region/platform/posix/name_hold.h"
#include "region/platform/posix/region_name.h"

namespace vorn {

SharedMapping::SharedMapping() = default;
SharedMapping::~SharedMapping() { release(); }

bool SharedMapping::create(std::string_view name, std::uint64_t size, Recognizer is_ours) {
  release();
  const auto path = region_path(name);
  if (!path || size == 0) return false;
  hold_ = NameHold::join_or_make(*path, size, is_ours);
  if (hold_ && map_view(size)) return true;
  release();
  return false;
}

bool SharedMapping::open(std::string_view name, std::uint64_t size) {
  release();
  const auto path = region_path(name);
  if (!path) return false;
  hold_ = NameHold::join(*path);
  if (hold_ && map_view(size)) return true;
  release();
  return false;
}

bool SharedMapping::remap(std::uint64_t size) {
  if (!hold_) return false;
  // The old view goes first, so a failed map_view leaves the handle with no view.
  view_.reset();
  base_ = nullptr;
  size_ = 0;
  return map_view(size);
}

void SharedMapping::release() {
  view_.reset();
  base_ = nullptr;
  size_ = 0;
  hold_.reset();
}

std::uint8_t* SharedMapping::base() const {
  if (hold_ != nullptr) hold_->take_own_hold();
  return base_;
}

void SharedMapping::release_detaching_views() {
  // A use count above one means some view_keepalive copy is still alive; only then are the pages
  // replaced.
  if (view_ != nullptr && view_.use_count() > 1) {
    // MAP_FIXED replaces the shared pages in one step; the keepalive's
    // deleter later unmaps the private ones.
    mmap(base_, static_cast<std::size_t>(size_), PROT_READ | PROT_WRITE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  }
  release();
}

bool SharedMapping::owned_by_this_process() const {
  // An empty mapping holds nothing, so it counts as this process's.
  return !hold_ || hold_->owned_by_this_process();
}

bool SharedMapping::map_view(std::uint64_t size) {
  const auto object_size = hold_->object_size();
  // Size 0 is refused, as mmap rejects a zero length, and so is a view past the object's end,
  // whose pages would raise SIGBUS.
  if (size == 0 || !object_size || *object_size < size) return false;
  const auto length = static_cast<std::size_t>(size);
  void* const address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, hold_->fd(), 0);
  if (address == MAP_FAILED) return false;
  view_ = std::shared_ptr<void>(address, [length](void* view) { munmap(view, length); });
  base_ = static_cast<std::uint8_t*>(address);
  size_ = size;
  return true;
}

}  // namespace vorn
