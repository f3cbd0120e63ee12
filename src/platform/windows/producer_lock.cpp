// Windows part of the producer lock (platform/producer_lock.h): the named
// file mapping "<region>#vorn-producer", held by its creator's handle.
#include "platform/producer_lock.h"

#include <optional>
#include <string>

#include "platform/windows/wide_name.h"
#include "platform/windows/win32.h"

namespace vorn {

namespace {

constexpr char kLockSuffix[] = "#vorn-producer";

std::optional<std::wstring> lock_name(std::string_view name) {
  return wide_region_name(std::string(name) + kLockSuffix);
}

}  // namespace

bool ProducerLock::take(const SharedMapping&, std::string_view name) {
  release();
  const std::optional<std::wstring> wide = lock_name(name);
  if (!wide) return false;
  // The handle is not inheritable, so only this process holds the object.
  const HANDLE handle =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, wide->c_str());
  if (handle == nullptr) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return false;
  }
  lock_ = std::shared_ptr<void>(handle, [](void* held) { CloseHandle(held); });
  return true;
}

void ProducerLock::release() { lock_.reset(); }

bool ProducerLock::held(const SharedMapping&, std::string_view name) {
  const std::optional<std::wstring> wide = lock_name(name);
  if (!wide) return false;
  const HANDLE handle = OpenFileMappingW(FILE_MAP_READ, FALSE, wide->c_str());
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace vorn
