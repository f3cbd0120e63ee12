// Helpers of the tests that corrupt a live region: names for their regions,
// and the whole region mapped writable, as any process of the same user can
// map it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "region/region_header.h"
#include "region_names.h"

namespace vorn::testing {

// Which object a mapping shows, for telling this process's views of it apart:
// the inode on POSIX; on Windows views are told apart by address alone.
#ifdef _WIN32
using ObjectIdentity = int;
#else
using ObjectIdentity = ino_t;
#endif

// Whether an object of this name exists, asked of the system directly rather
// than through the platform layer under test: the file in /dev/shm on POSIX
// (an orphan counts), the named file mapping on Windows.
inline bool region_name_exists(const std::string& name) {
#ifdef _WIN32
  const std::wstring wide(name.begin(), name.end());
  const HANDLE handle = OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
#else
  struct stat st {};
  return lstat(("/dev/shm/" + name).c_str(), &st) == 0;
#endif
}

// Unique region names for one test; every one must be gone when the test ends.
class RegionNames {
 public:
  explicit RegionNames(std::string label) : label_(std::move(label)) {}

  std::string fresh() { return names_.emplace_back(test::unique_region_name(label_)); }

  void expect_all_gone() const {
    for (const std::string& name : names_) {
      EXPECT_FALSE(region_name_exists(name)) << name << " was left behind";
#ifndef _WIN32
      unlink(("/dev/shm/" + name).c_str());
#endif
    }
  }

 private:
  std::string label_;
  std::vector<std::string> names_;
};

class RawMapping {
 public:
  explicit RawMapping(const std::string& name) {
#ifdef _WIN32
    // Like the descriptor on POSIX, the handle is closed at once: a view keeps
    // the memory but not the name, so the raw mapping never holds the region.
    const std::wstring wide(name.begin(), name.end());
    const HANDLE handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide.c_str());
    if (handle == nullptr) return;
    void* mapped = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    CloseHandle(handle);
    MEMORY_BASIC_INFORMATION info{};
    if (mapped != nullptr && VirtualQuery(mapped, &info, sizeof info) == sizeof info) {
      bytes_ = static_cast<std::uint8_t*>(mapped);
      size_ = info.RegionSize;
    }
#else
    const int fd = ::open(("/dev/shm/" + name).c_str(), O_RDWR);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      void* mapped = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                          MAP_SHARED, fd, 0);
      if (mapped != MAP_FAILED) {
        bytes_ = static_cast<std::uint8_t*>(mapped);
        size_ = static_cast<std::uint64_t>(st.st_size);
        identity_ = st.st_ino;
      }
    }
    ::close(fd);
#endif
  }
  ~RawMapping() {
#ifdef _WIN32
    if (bytes_ != nullptr) UnmapViewOfFile(bytes_);
#else
    if (bytes_ != nullptr) munmap(bytes_, size_);
#endif
  }
  RawMapping(const RawMapping&) = delete;
  RawMapping& operator=(const RawMapping&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  std::uint8_t* bytes() const { return bytes_; }
  ObjectIdentity identity() const { return identity_; }
  RegionHeader& header() const { return *reinterpret_cast<RegionHeader*>(bytes_); }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::uint64_t size_ = 0;
  ObjectIdentity identity_ = 0;
};

}  // namespace vorn::testing
