// Whole pages of memory for tests that need some of them to fault on any
// access, so that a read or write past a buffer crashes the test instead of
// quietly touching a neighbour. Private to the process on Windows; on POSIX
// optionally shared with forked children.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include "platform/windows/win32.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vorn::testing {

enum class Sharing { kPrivate, kWithForkedChildren };

class PageBlock {
 public:
  PageBlock(std::size_t pages, Sharing sharing = Sharing::kPrivate)
      : page_(page_bytes()), size_(pages * page_) {
#ifdef _WIN32
    static_cast<void>(sharing);
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    const int visibility = sharing == Sharing::kPrivate ? MAP_PRIVATE : MAP_SHARED;
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, visibility | MAP_ANONYMOUS, -1, 0);
    base_ = map == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(map);
#endif
  }

  ~PageBlock() {
    if (base_ == nullptr) return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, size_);
#endif
  }

  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  static std::size_t page_bytes() {
#ifdef _WIN32
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
  }

  bool ok() const { return base_ != nullptr; }
  std::uint8_t* page(std::size_t index) const { return base_ + index * page_; }
  std::size_t size() const { return size_; }

  // Makes page index fault on any access.
  bool forbid(std::size_t index) const {
#ifdef _WIN32
    DWORD before = 0;
    return VirtualProtect(page(index), page_, PAGE_NOACCESS, &before) != 0;
#else
    return mprotect(page(index), page_, PROT_NONE) == 0;
#endif
  }

 private:
  std::size_t page_;
  std::size_t size_;
  std::uint8_t* base_ = nullptr;
};

}  // namespace vorn::testing
