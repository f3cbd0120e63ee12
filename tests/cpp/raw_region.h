// The whole region file mapped writable, as any process of the same user can
// map it: the hostile writer of the tests that corrupt a live region.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "region/region_header.h"

namespace vorn::testing {

class RawMapping {
 public:
  explicit RawMapping(const std::string& name) {
    const int fd = ::open(("/dev/shm/" + name).c_str(), O_RDWR);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      void* mapped = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                          MAP_SHARED, fd, 0);
      if (mapped != MAP_FAILED) {
        bytes_ = static_cast<std::uint8_t*>(mapped);
        size_ = static_cast<std::uint64_t>(st.st_size);
        inode_ = st.st_ino;
      }
    }
    ::close(fd);
  }
  ~RawMapping() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }
  RawMapping(const RawMapping&) = delete;
  RawMapping& operator=(const RawMapping&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  std::uint8_t* bytes() const { return bytes_; }
  ino_t inode() const { return inode_; }
  RegionHeader& header() const { return *reinterpret_cast<RegionHeader*>(bytes_); }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::uint64_t size_ = 0;
  ino_t inode_ = 0;
};

}  // namespace vorn::testing
