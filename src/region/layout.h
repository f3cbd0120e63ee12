// Where each area of a region lies, the tests a reader applies before it
// trusts a header, and bounds-checked addressing of the areas a header
// describes.
//
// Offsets and strides are read from a header that another process wrote and
// that may be corrupt or hostile, so every address is computed in 64 bits and
// checked against the mapped view before it is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "region/reader_slot.h"
#include "region/region_header.h"
#include "region/region_view.h"

namespace vorn {

// align16 requires x <= 2^64 - 16 and align64 x <= 2^64 - 64; callers bound
// their operands first.
constexpr std::uint64_t align16(std::uint64_t x) { return (x + 15) & ~std::uint64_t{15}; }
constexpr std::uint64_t align64(std::uint64_t x) { return (x + 63) & ~std::uint64_t{63}; }

// The offset of entry index of an area that starts at base, entries stride
// bytes apart. A u32 base plus a u32 index times a u32 stride is at most
// (2^32 - 1) + (2^32 - 1)^2, so the result never wraps; whether it lies inside
// the view is the caller's test.
constexpr std::uint64_t area_offset(std::uint32_t base, std::uint32_t index, std::uint32_t stride) {
  return std::uint64_t{base} + std::uint64_t{index} * stride;
}

struct Layout {
  std::uint32_t static_area_size;
  std::uint32_t readers_offset;
  std::uint32_t reader_stride;
  std::uint32_t control_offset;
  std::uint32_t control_stride;
  std::uint32_t frames_offset;
  std::uint32_t slot_stride;
  std::uint64_t region_size;
};

// The static area holds static_bytes_cap bytes when that is non-zero, else the
// static_dir_bytes of the serialised directory; whether a non-zero cap is large
// enough for the directory is the creator's test. nullopt when the region
// would exceed kMaxRegionBytes, or when a stride would not fit its u32 header
// field (possible only with a count of 0 and a size within 64 of 2^32).
std::optional<Layout> compute_layout(std::uint32_t slots, std::uint32_t reader_slots,
                                     std::uint32_t static_bytes_cap, std::uint32_t frame_bytes_cap,
                                     std::uint32_t control_per_reader,
                                     std::uint64_t static_dir_bytes);

// The region was written by this format version in this byte order.
bool header_identity_ok(const RegionHeader& header);

// The first bytes of a named object hold a header that passes the identity
// test: the object is one of our regions. A creator removes an orphan of that
// name only then.
bool looks_like_a_region(const std::uint8_t* first_bytes, std::size_t length);

// A header with only the identity fields and the producer's process id set, as
// bytes: what a new region holds from the moment its name appears, so that
// looks_like_a_region recognises it even when its creator died before writing
// the rest, and readers find the trust anchor set (region/trust_anchor.h).
std::string region_identity_mark(std::uint32_t producer_pid);

// The number of bytes a reader maps: frames_offset + slots * slot_stride when
// slots is non-zero and that size lies in [1, kMaxRegionBytes]. Does not
// include the identity test.
std::optional<std::uint64_t> region_size_of(const RegionHeader& header);

// The identity test plus the non-zero fields that addressing relies on; a
// control_stride of 0 means the region has no control rings. Does not test
// slots.
bool header_geometry_ok(const RegionHeader& header);

// Each returns nullptr unless the view holds a header, index is below the
// header's count of that area, and the whole record or area lies inside the
// view at an offset aligned for it.
FrameSlotHeader* frame_slot(RegionView view, std::uint32_t index);
ReaderSlot* reader_slot(RegionView view, std::uint32_t index);
// The control_per_reader bytes of ring index; also nullptr when
// control_per_reader leaves no room for the ring's two positions.
std::uint8_t* control_ring(RegionView view, std::uint32_t index);
// The directory: static_bytes at static_offset, each read once, so the
// length a caller walks is the one that was checked against the view.
struct StaticArea {
  const std::uint8_t* data = nullptr;  // nullptr when it does not lie inside the view
  std::uint32_t length = 0;
};
StaticArea static_area(RegionView view);

// Header fields as of some recent moment; frame_seq and readers_connected
// change under other processes, so the report is not a consistent snapshot.
struct HeaderReport {
  std::uint64_t magic;
  std::uint32_t version_major;
  std::uint32_t version_minor;
  std::uint64_t session_id;
  std::uint32_t slots;
  std::uint32_t frame_bytes_cap;
  std::uint32_t reader_slots;
  std::uint32_t control_per_reader;
  std::uint64_t frame_seq;
  std::uint32_t readers_connected;
};

HeaderReport read_header_report(const RegionHeader& header);

}  // namespace vorn
