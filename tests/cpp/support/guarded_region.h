// A hand-laid region for tests of the reader slots and control rings: header,
// reader slots, then the control rings, ending exactly where an inaccessible
// page begins, so that a read or write past the region's end faults. The bytes
// of the mapping in front of the region and the bytes of every ring's stride
// beyond its control_per_reader carry a pattern that guards_intact() checks.
// On POSIX the pages are shared with forked children, which see the same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "region/reader_slot.h"
#include "region/region_header.h"
#include "region/region_view.h"
#include "support/page_block.h"

namespace vorn::testing {

inline constexpr std::uint8_t kGuardByte = 0xA5;

inline std::uint32_t align64(std::uint32_t value) { return (value + 63U) & ~63U; }

class GuardedRegion {
 public:
  // control_stride defaults to align64(control_per_reader), as creation lays it out.
  GuardedRegion(std::uint32_t reader_slots, std::uint32_t control_per_reader,
                std::optional<std::uint32_t> control_stride = std::nullopt) {
    reader_slots_ = reader_slots;
    control_per_reader_ = control_per_reader;
    stride_ = control_stride.value_or(align64(control_per_reader));
    control_offset_ = kStaticOffset + std::uint64_t{reader_slots} * kReaderStride;
    size_ = control_offset_ + std::uint64_t{reader_slots} * stride_;

    const std::uint64_t page = PageBlock::page_bytes();
    const std::uint64_t region_pages = (size_ + page - 1) / page;
    block_ = std::make_unique<PageBlock>(static_cast<std::size_t>(region_pages + 1),
                                         Sharing::kWithForkedChildren);
    if (!block_->ok() || !block_->forbid(static_cast<std::size_t>(region_pages))) return;
    mapping_ = block_->page(0);
    base_ = mapping_ + region_pages * page - size_;
    std::memset(mapping_, kGuardByte, static_cast<std::size_t>(base_ - mapping_));

    RegionHeader& h = header();
    h.magic = kRegionMagic;
    h.version_major = kVersionMajor;
    h.version_minor = kVersionMinor;
    h.endian_tag = kEndianTag;
    h.static_offset = kStaticOffset;
    h.reader_slots = reader_slots;
    h.reader_stride = kReaderStride;
    h.readers_offset = kStaticOffset;
    h.control_offset = static_cast<std::uint32_t>(control_offset_);
    h.control_per_reader = control_per_reader;
    h.control_stride = stride_;
    for (std::uint32_t i = 0; i < reader_slots && control_per_reader < stride_; ++i) {
      std::memset(ring_bytes(i) + control_per_reader, kGuardByte, stride_ - control_per_reader);
    }
  }

  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;

  bool ok() const { return mapping_ != nullptr; }
  RegionView view() const { return RegionView{base_, size_}; }
  // A view of only the first `bytes` bytes, as a client that mapped less would have.
  RegionView view_of(std::uint64_t bytes) const { return RegionView{base_, bytes}; }
  std::uint64_t size() const { return size_; }

  RegionHeader& header() const { return *reinterpret_cast<RegionHeader*>(base_); }
  // Slots and rings where the constructor laid them out, whatever a test later
  // writes into the header.
  ReaderSlot& slot(std::uint32_t i) const {
    return *reinterpret_cast<ReaderSlot*>(base_ + kStaticOffset + std::uint64_t{i} * kReaderStride);
  }
  std::uint8_t* ring_bytes(std::uint32_t i) const {
    return base_ + control_offset_ + std::uint64_t{i} * stride_;
  }
  ControlRingHead& ring(std::uint32_t i) const {
    return *reinterpret_cast<ControlRingHead*>(ring_bytes(i));
  }
  std::uint64_t ring_offset(std::uint32_t i) const {
    return static_cast<std::uint64_t>(ring_bytes(i) - base_);
  }

  bool guards_intact() const {
    for (const std::uint8_t* p = mapping_; p != base_; ++p) {
      if (*p != kGuardByte) return false;
    }
    for (std::uint32_t i = 0; i < reader_slots_ && control_per_reader_ < stride_; ++i) {
      for (std::uint32_t b = control_per_reader_; b < stride_; ++b) {
        if (ring_bytes(i)[b] != kGuardByte) return false;
      }
    }
    return true;
  }

 private:
  std::unique_ptr<PageBlock> block_;
  std::uint8_t* mapping_ = nullptr;
  std::uint8_t* base_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint32_t reader_slots_ = 0;
  std::uint32_t control_per_reader_ = 0;
  std::uint32_t stride_ = 0;
  std::uint64_t control_offset_ = 0;
};

}  // namespace vorn::testing
