// Helpers of the tests that corrupt a live region: names for their regions,
// and the whole region file mapped writable, as any process of the same user
// can map it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "region/region_header.h"

namespace vorn::testing {

// Unique region names for one test; every one must be gone from /dev/shm when
// the test ends.
class RegionNames {
 public:
  explicit RegionNames(std::string label) : label_(std::move(label)) {}

  std::string fresh() {
    static int counter = 0;
    static const auto salt = std::random_device{}();
    return names_.emplace_back("vorn-test-" + std::to_string(getpid()) + "-" + label_ + "-" +
                               std::to_string(counter++) + "-" + std::to_string(salt));
  }

  void expect_all_gone() const {
    for (const std::string& name : names_) {
      const std::string path = "/dev/shm/" + name;
      struct stat st {};
      EXPECT_NE(lstat(path.c_str(), &st), 0) << name << " was left behind";
      unlink(path.c_str());
    }
  }

 private:
  std::string label_;
  std::vector<std::string> names_;
};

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
