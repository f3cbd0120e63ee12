// Windows part of the platform's name hold (platform/name_hold.h).
#include "platform/windows/name_hold.h"

#include "platform/region_state.h"
#include "platform/windows/wide_name.h"
#include "platform/windows/win32.h"

namespace vorn {

std::unique_ptr<NameHold> NameHold::join(const std::wstring& name) {
  HANDLE handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<NameHold>(new NameHold(handle));
}

// With no file the object lives in the paging file and starts zero-filled.
// When the name already exists the call hands back the existing object
// (reporting ERROR_ALREADY_EXISTS) and ignores the size: the view that follows
// is what refuses an object too small.
std::unique_ptr<NameHold> NameHold::join_or_make(const std::wstring& name, std::uint64_t size) {
  const auto high = static_cast<DWORD>(size >> 32);
  const auto low = static_cast<DWORD>(size & 0xFFFFFFFFULL);
  HANDLE handle =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high, low, name.c_str());
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<NameHold>(new NameHold(handle));
}

NameHold::~NameHold() { CloseHandle(handle_); }

std::unique_ptr<NameHold> NameHold::join_region(std::string_view name) {
  const auto wide = wide_region_name(name);
  return wide ? join(*wide) : nullptr;
}

std::unique_ptr<NameHold> NameHold::join_or_make_region(std::string_view name, std::uint64_t size,
                                                        SharedMapping::Recognizer,
                                                        std::string_view) {
  const auto wide = wide_region_name(name);
  return wide ? join_or_make(*wide, size) : nullptr;
}

// Windows removes an object with its last handle: there are no orphans, and
// the size of a live object is not asked for.
RegionState region_state(std::string_view name, SharedMapping::Recognizer) {
  const auto wide = wide_region_name(name);
  if (!wide) return {};
  HANDLE handle = OpenFileMappingW(FILE_MAP_READ, FALSE, wide->c_str());
  if (handle == nullptr) return {};
  CloseHandle(handle);
  return {RegionPresence::kHeld, 0};
}

}  // namespace vorn
