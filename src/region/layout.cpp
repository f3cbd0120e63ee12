/*
 * Computes a new region's layout, tests headers read from shared memory, and addresses the areas a
 * header describes. compute_layout chains bounded_area_end: the static area, then reader slots,
 * then control rings, then frame slots, with each area's end becoming the next one's offset. The
 * accessors load each header field relaxed, build the offset with area_offset, and leave the
 * bounds test to the view. region_identity_mark produces the bytes that looks_like_a_region
 * accepts.
 */
#include "region/layout.h"

#include <cstring>

#include "region/atomic_field.h"

namespace vorn {

namespace {

// The largest value a u32 header field can hold; a wider step is refused.
constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFULL;

// With base and step below 2^32 and a u32 count, base + count * step stays below
// 2^64, so the bound test after it cannot be fooled by a wrap. A step too wide
// for its u32 header field is refused even when count is 0.
std::optional<std::uint64_t> bounded_area_end(std::uint64_t base, std::uint32_t count,
                                              std::uint64_t step) {
  if (base > kMaxRegionBytes || step > kMaxU32) return std::nullopt;
  // count is widened to 64 bits before the multiply. For example, base 4096, count 3 and step 64
  // give end 4288.
  const std::uint64_t end = base + count * step;
  if (end > kMaxRegionBytes) return std::nullopt;
  return end;
}

}  // namespace

std::optional<Layout> compute_layout(std::uint32_t slots, std::uint32_t reader_slots,
                                     std::uint32_t static_bytes_cap, std::uint32_t frame_bytes_cap,
                                     std::uint32_t control_per_reader,
                                     std::uint64_t static_dir_bytes) {
  // A cap of 0 lets the directory's own size set the static area.
  const std::uint64_t static_content = static_bytes_cap != 0 ? static_bytes_cap : static_dir_bytes;
  if (static_content > kMaxRegionBytes) return std::nullopt;
  // static_content was bounded by kMaxRegionBytes above, as align64 requires of its operand.
  const std::uint64_t static_area_size = align64(static_content);
  const std::uint64_t control_stride = align64(control_per_reader);
  // frame_bytes_cap is a u32, so align64 cannot wrap here. For example, a cap of 1000 rounds to
  // 1024, and the slot header's bytes are added to that.
  const std::uint64_t slot_stride = align64(frame_bytes_cap) + kFrameSlotHeaderBytes;

  // The static area is a single entry at kStaticOffset, so its end is where the reader slots
  // begin.
  const auto readers_offset = bounded_area_end(kStaticOffset, 1, static_area_size);
  if (!readers_offset) return std::nullopt;
  const auto control_offset = bounded_area_end(*readers_offset, reader_slots, kReaderStride);
  if (!control_offset) return std::nullopt;
  // One ring per reader slot. A control_per_reader of 0 gives a stride of 0, and the rings take no
  // bytes.
  const auto frames_offset = bounded_area_end(*control_offset, reader_slots, control_stride);
  if (!frames_offset) return std::nullopt;
  const auto region_size = bounded_area_end(*frames_offset, slots, slot_stride);
  if (!region_size) return std::nullopt;

  // Every stride passed the kMaxU32 test in bounded_area_end; region_size stays 64-bit.
  return Layout{static_cast<std::uint32_t>(static_area_size),
                static_cast<std::uint32_t>(*readers_offset),
                kReaderStride,
                static_cast<std::uint32_t>(*control_offset),
                static_cast<std::uint32_t>(control_stride),
                static_cast<std::uint32_t>(*frames_offset),
                static_cast<std::uint32_t>(slot_stride),
                *region_size};
}

// Header fields are loaded atomically: a producer re-creating the region may
// be storing them.
bool header_identity_ok(const RegionHeader& header) {
  // All four must match, so a header from another version or byte order fails.
  return load_relaxed(header.magic) == kRegionMagic &&
         load_relaxed(header.version_major) == kVersionMajor &&
         load_relaxed(header.version_minor) == kVersionMinor &&
         load_relaxed(header.endian_tag) == kEndianTag;
}

bool looks_like_a_region(const std::uint8_t* first_bytes, std::size_t length) {
  if (first_bytes == nullptr || length < sizeof(RegionHeader)) return false;
  RegionHeader header;
  // The bytes are copied into a local header, so first_bytes need not be aligned for it.
  std::memcpy(&header, first_bytes, sizeof header);
  return header_identity_ok(header);
}

std::string region_identity_mark(std::uint32_t producer_pid) {
  // Value-initialised, so every field except the five set below is zero.
  RegionHeader header{};
  header.magic = kRegionMagic;
  header.version_major = kVersionMajor;
  header.version_minor = kVersionMinor;
  header.endian_tag = kEndianTag;
  header.producer_pid = producer_pid;
  std::string bytes(sizeof header, '\0');
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

std::optional<std::uint64_t> region_size_of(const RegionHeader& header) {
  const std::uint32_t slots = load_relaxed(header.slots);
  // A region with no frame slots is refused.
  if (slots == 0) return std::nullopt;
  const std::uint64_t size =
      area_offset(load_relaxed(header.frames_offset), slots, load_relaxed(header.slot_stride));
  // area_offset cannot wrap, so the comparison is exact. A size of 0 arises only when
  // frames_offset and slot_stride are both 0.
  if (size == 0 || size > kMaxRegionBytes) return std::nullopt;
  return size;
}

bool header_geometry_ok(const RegionHeader& header) {
  if (!header_identity_ok(header)) return false;
  // A zero offset or stride would put an area at offset 0 or every entry of it at one address.
  if (load_relaxed(header.slot_stride) == 0 || load_relaxed(header.frames_offset) == 0 ||
      load_relaxed(header.frame_bytes_cap) == 0 || load_relaxed(header.reader_stride) == 0 ||
      load_relaxed(header.readers_offset) == 0) {
    return false;
  }
  // Rings are optional, but a non-zero control_stride needs a ring offset and a ring size as well.
  return load_relaxed(header.control_stride) == 0 ||
         (load_relaxed(header.control_offset) != 0 && load_relaxed(header.control_per_reader) != 0);
}

FrameSlotHeader* frame_slot(RegionView view, std::uint32_t index) {
  const RegionHeader* header = view.header();
  if (header == nullptr || index >= load_relaxed(header->slots)) return nullptr;
  return view.at<FrameSlotHeader>(
      area_offset(load_relaxed(header->frames_offset), index, load_relaxed(header->slot_stride)));
}

ReaderSlot* reader_slot(RegionView view, std::uint32_t index) {
  const RegionHeader* header = view.header();
  if (header == nullptr || index >= load_relaxed(header->reader_slots)) return nullptr;
  return view.at<ReaderSlot>(area_offset(load_relaxed(header->readers_offset), index,
                                         load_relaxed(header->reader_stride)));
}

std::uint8_t* control_ring(RegionView view, std::uint32_t index) {
  const RegionHeader* header = view.header();
  if (header == nullptr || index >= load_relaxed(header->reader_slots)) return nullptr;
  const std::uint32_t ring_bytes = load_relaxed(header->control_per_reader);
  // Too few bytes for the ring's two positions.
  if (ring_bytes < kControlRingHeadBytes) return nullptr;
  const std::uint64_t offset = area_offset(load_relaxed(header->control_offset), index,
                                           load_relaxed(header->control_stride));
  // The ring's positions are atomic 64-bit fields at its start.
  if (offset % alignof(ControlRingHead) != 0) return nullptr;
  // The ring is returned only when all ring_bytes of it lie inside the view.
  return view.bytes(offset, ring_bytes);
}

StaticArea static_area(RegionView view) {
  const RegionHeader* header = view.header();
  if (header == nullptr) return {};
  // static_bytes is loaded once, so the length checked against the view is the one returned.
  const std::uint32_t length = load_relaxed(header->static_bytes);
  const std::uint8_t* data = view.bytes(load_relaxed(header->static_offset), length);
  // A directory outside the view gives an empty area of length 0, never a partial one.
  return data == nullptr ? StaticArea{} : StaticArea{data, length};
}

HeaderReport read_header_report(const RegionHeader& header) {
  return HeaderReport{load_relaxed(header.magic),         load_relaxed(header.version_major),
                      load_relaxed(header.version_minor), load_relaxed(header.session_id),
                      load_relaxed(header.slots),         load_relaxed(header.frame_bytes_cap),
                      load_relaxed(header.reader_slots),  load_relaxed(header.control_per_reader),
                      load_relaxed(header.frame_seq),     load_relaxed(header.readers_connected)};
}

}  // namespace vorn
