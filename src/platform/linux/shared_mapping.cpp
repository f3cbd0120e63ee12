// Linux part of the platform's shared mapping (platform/shared_mapping.h).
#include "platform/shared_mapping.h"

#include <sys/mman.h>

#include "platform/linux/name_hold.h"

namespace vorn {

std::uint8_t* SharedMapping::base() const {
  if (hold_ != nullptr) hold_->take_own_hold();
  return base_;
}

void SharedMapping::release_detaching_views() {
  if (view_ != nullptr && view_.use_count() > 1) {
    // MAP_FIXED replaces the shared pages in one step; the keepalive's
    // deleter later unmaps the private ones.
    mmap(base_, static_cast<std::size_t>(size_), PROT_READ | PROT_WRITE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  }
  release();
}

bool SharedMapping::owned_by_this_process() const {
  return !hold_ || hold_->owned_by_this_process();
}

bool SharedMapping::map_view(std::uint64_t size) {
  const auto object_size = hold_->object_size();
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
