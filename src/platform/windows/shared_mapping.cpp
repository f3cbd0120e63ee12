// Windows part of the platform's shared mapping (platform/shared_mapping.h).
#include "platform/shared_mapping.h"

#include <cstddef>
#include <limits>

#include "platform/windows/name_hold.h"
#include "platform/windows/win32.h"

namespace vorn {

// Windows cannot swap pages under a live view in one step: the view is
// unmapped and private memory committed at the same address straight after.
// The module starts no thread that could take the address in between; should
// something else take it, the view is mapped there again, so kept copies keep
// the region's memory as after release(). The keepalive's deleter frees
// whichever of the two it finds.
void SharedMapping::release_detaching_views() {
  if (view_ != nullptr && view_.use_count() > 1 && UnmapViewOfFile(base_)) {
    const auto length = static_cast<SIZE_T>(size_);
    if (VirtualAlloc(base_, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      MapViewOfFileEx(hold_->handle(), FILE_MAP_ALL_ACCESS, 0, 0, length, base_);
    }
  }
  release();
}

// Windows has no fork: a mapping always belongs to the process that made it.
bool SharedMapping::owned_by_this_process() const { return true; }

std::uint8_t* SharedMapping::base() const { return base_; }

// MapViewOfFile refuses a view longer than the object, but an object that
// another program made with SEC_RESERVE maps in full with pages that fault when
// touched. So the view is trusted only when VirtualQuery finds size bytes of
// committed, writable pages at its start.
bool SharedMapping::map_view(std::uint64_t size) {
  if (size == 0 || size > std::numeric_limits<SIZE_T>::max()) return false;
  const auto length = static_cast<SIZE_T>(size);
  void* const address = MapViewOfFile(hold_->handle(), FILE_MAP_ALL_ACCESS, 0, 0, length);
  if (address == nullptr) return false;
  view_ = std::shared_ptr<void>(address, [](void* view) {
    if (!UnmapViewOfFile(view)) VirtualFree(view, 0, MEM_RELEASE);
  });
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
      info.Protect != PAGE_READWRITE || info.RegionSize < length) {
    view_.reset();
    return false;
  }
  base_ = static_cast<std::uint8_t*>(address);
  size_ = size;
  return true;
}

}  // namespace vorn
