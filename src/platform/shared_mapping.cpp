// What every system's SharedMapping does alike; the name hold, the view and
// its size checks are each system's own (posix/, windows/).
#include "platform/shared_mapping.h"

#include "platform/name_hold.h"

namespace vorn {

SharedMapping::SharedMapping() = default;
SharedMapping::~SharedMapping() { release(); }

bool SharedMapping::create(std::string_view name, std::uint64_t size, Recognizer is_ours,
                           std::string_view mark) {
  release();
  if (size == 0 || mark.size() > size) return false;
  hold_ = NameHold::join_or_make_region(name, size, is_ours, mark);
  if (hold_ && map_view(size)) return true;
  release();
  return false;
}

bool SharedMapping::open(std::string_view name, std::uint64_t size) {
  release();
  hold_ = NameHold::join_region(name);
  if (hold_ && map_view(size)) return true;
  release();
  return false;
}

bool SharedMapping::remap(std::uint64_t size) {
  if (!hold_) return false;
  view_.reset();
  base_ = nullptr;
  size_ = 0;
  return map_view(size);
}

void SharedMapping::share_view_of(const SharedMapping& other) {
  release();
  view_ = other.view_;
  base_ = other.base_;
  size_ = other.size_;
}

void SharedMapping::release() {
  view_.reset();
  base_ = nullptr;
  size_ = 0;
  hold_.reset();
}

}  // namespace vorn
