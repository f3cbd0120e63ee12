// Helpers of the tests that corrupt a live region: the whole region file mapped
// writable, as any process of the same user can map it, and a small region laid
// out so that a view of all of it ends on a page boundary.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>

#include "checksum/checksum.h"
#include "producer/server.h"
#include "region/region_header.h"
#include "support/record_encoder.h"
#include "support/region_names.h"

namespace vorn::testing {

// Header 128, static area 4096, 4 reader slots of 64, 4 rings of 64, one frame
// slot of 64 + 7488: exactly three pages, so a view of the whole region ends on
// a page boundary where an inaccessible page can follow it.
inline constexpr RegionConfig kThreePages{1, 4, 4096, 7488, 64};
inline constexpr std::uint64_t kRegionBytes = 3 * kPage;
inline constexpr std::uint32_t kReadersOffset = 4224;
inline constexpr std::uint64_t kFramesOffset = 4736;
inline constexpr std::uint64_t kPayloadOffset = kFramesOffset + 64;
inline constexpr std::uint32_t kPayloadCapacity = 7488;

// Which object a mapping shows, for telling this process's views of it apart:
// the inode on POSIX; on Windows views are told apart by address alone.
#ifdef _WIN32
using ObjectIdentity = int;
#else
using ObjectIdentity = ino_t;
#endif

// Like the platform's own mappings, but it never holds the region's name: on
// POSIX it keeps no descriptor, on Windows it closes its handle at once (a view
// keeps the memory but not the name).
class RawMapping {
 public:
#ifdef _WIN32
  explicit RawMapping(const std::string& name) {
    const HANDLE handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide_name(name).c_str());
    if (handle == nullptr) return;
    void* mapped = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    CloseHandle(handle);
    MEMORY_BASIC_INFORMATION info{};
    if (mapped != nullptr && VirtualQuery(mapped, &info, sizeof info) == sizeof info) {
      bytes_ = static_cast<std::uint8_t*>(mapped);
      size_ = info.RegionSize;
    }
  }
  ~RawMapping() {
    if (bytes_ != nullptr) UnmapViewOfFile(bytes_);
  }
#else
  explicit RawMapping(const std::string& name) {
    const int fd = ::open(region_file(name).c_str(), O_RDWR);
    if (fd < 0) return;
    struct stat st{};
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
  }
  ~RawMapping() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }
#endif
  RawMapping(const RawMapping&) = delete;
  RawMapping& operator=(const RawMapping&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  std::uint8_t* bytes() const { return bytes_; }
  std::uint64_t size() const { return size_; }
  ObjectIdentity identity() const { return identity_; }
  RegionHeader& header() const { return *reinterpret_cast<RegionHeader*>(bytes_); }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::uint64_t size_ = 0;
  ObjectIdentity identity_ = 0;
};

// The region mapped writable, with the writes tests corrupt it with.
class RawRegion : public RawMapping {
 public:
  using RawMapping::RawMapping;

  FrameSlotHeader& slot_at(std::uint64_t offset) const {
    return *reinterpret_cast<FrameSlotHeader*>(bytes() + offset);
  }
  ReaderSlot& reader(std::uint32_t index) const {
    return *reinterpret_cast<ReaderSlot*>(bytes() + header().readers_offset + index * 64);
  }

  void put_u32(std::uint64_t offset, std::uint32_t value) const {
    std::memcpy(bytes() + offset, &value, sizeof value);
  }

  void place(std::uint64_t offset, const Bytes& data) const {
    ASSERT_LE(offset + data.size(), size()) << "placed past the end of the region";
    std::memcpy(bytes() + offset, data.data(), data.size());
  }

  // Writes records at offset and points the header's directory at them.
  void place_static_dir(std::uint64_t offset, const Bytes& records) const {
    place(offset, records);
    header().static_offset = static_cast<std::uint32_t>(offset);
    header().static_bytes = static_cast<std::uint32_t>(records.size());
  }

  // Makes the slot at slot_offset hold a frame of payload_bytes with a checksum
  // that matches, published as frame 1.
  void publish_at(std::uint64_t slot_offset, std::uint32_t payload_bytes) const {
    FrameSlotHeader& slot = slot_at(slot_offset);
    slot.session_id = header().session_id;
    slot.payload_bytes = payload_bytes;
    slot.checksum = payload_checksum(bytes() + slot_offset + 64, payload_bytes);
    slot.frame_seq = 1;
    header().last_published = 1;
  }
};

}  // namespace vorn::testing
