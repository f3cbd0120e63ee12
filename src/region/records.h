// Type-length records: the framing shared by the static stream directory, frame
// payloads and control rings, and the two record formats that carry stream
// descriptions and stream data.
//
// A record is a RecordHeader followed by `length` content bytes and padded to a
// multiple of 16 bytes; records follow each other without gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace vorn {

struct RecordHeader {
  std::uint32_t type;
  std::uint32_t length;  // content bytes after the header, padding excluded
};

static_assert(std::is_standard_layout_v<RecordHeader>);
static_assert(sizeof(RecordHeader) == 8);
static_assert(offsetof(RecordHeader, type) == 0);
static_assert(offsetof(RecordHeader, length) == 4);

// The bytes a record of `length` content bytes occupies, padding included;
// exact for any u32 length.
constexpr std::uint64_t record_bytes(std::uint64_t length) {
  return (length + std::uint64_t{sizeof(RecordHeader)} + 15) & ~std::uint64_t{15};
}

inline constexpr std::uint32_t kRecordFiller = 0;
inline constexpr std::uint32_t kRecordStaticDir = 0x1000;
inline constexpr std::uint32_t kRecordFrameStream = 0x2000;
inline constexpr std::uint32_t kRecordControlUser = 0x3000;

// The fixed part of a stream descriptor record; the name and the extra bytes
// follow it. Records are read and written by copies at these offsets, never
// through a pointer to the struct, since a record of a hostile region may lie
// anywhere.
struct StreamDescriptorHead {
  RecordHeader head;  // type kRecordStaticDir
  std::uint32_t id;
  std::uint32_t dtype_code;
  std::uint32_t components;
  std::uint32_t layout_code;
  std::uint32_t bytes_per_elem;
  std::uint32_t reserved;  // 0
  std::uint32_t name_len;
  std::uint32_t extra_len;
};

static_assert(std::is_standard_layout_v<StreamDescriptorHead>);
static_assert(sizeof(StreamDescriptorHead) == 40);
static_assert(offsetof(StreamDescriptorHead, head) == 0);
static_assert(offsetof(StreamDescriptorHead, id) == 8);
static_assert(offsetof(StreamDescriptorHead, dtype_code) == 12);
static_assert(offsetof(StreamDescriptorHead, components) == 16);
static_assert(offsetof(StreamDescriptorHead, layout_code) == 20);
static_assert(offsetof(StreamDescriptorHead, bytes_per_elem) == 24);
static_assert(offsetof(StreamDescriptorHead, reserved) == 28);
static_assert(offsetof(StreamDescriptorHead, name_len) == 32);
static_assert(offsetof(StreamDescriptorHead, extra_len) == 36);

// The fixed part of a frame stream record; the data follows it.
struct FrameStreamHead {
  RecordHeader head;  // type kRecordFrameStream
  std::uint32_t stream_id;
  std::uint32_t elem_count;
  std::uint32_t bytes;
  std::uint32_t reserved;  // 0
};

static_assert(std::is_standard_layout_v<FrameStreamHead>);
static_assert(sizeof(FrameStreamHead) == 24);
static_assert(offsetof(FrameStreamHead, head) == 0);
static_assert(offsetof(FrameStreamHead, stream_id) == 8);
static_assert(offsetof(FrameStreamHead, elem_count) == 12);
static_assert(offsetof(FrameStreamHead, bytes) == 16);
static_assert(offsetof(FrameStreamHead, reserved) == 20);

inline constexpr std::uint32_t kStreamDescriptorFixedBytes = sizeof(StreamDescriptorHead);
inline constexpr std::uint32_t kFrameStreamFixedBytes = sizeof(FrameStreamHead);

struct StreamSpec {
  std::uint32_t id = 0;
  std::uint32_t dtype_code = 0;
  std::uint32_t components = 0;
  std::uint32_t layout_code = 0;
  std::uint32_t bytes_per_elem = 0;
  std::string name;
  std::string extra;
};

// The stream descriptor records of specs, in order, padding zeroed; an empty
// list gives an empty directory. A spec whose name and extra are too long for
// a record's u32 length makes the directory larger than any region, so the
// region size bound refuses it; its length field then holds 0xFFFFFFFF.
std::vector<std::uint8_t> serialize_static_dir(const std::vector<StreamSpec>& specs);

// Whether a frame stream record of n data bytes fits behind the used bytes of
// a payload area of capacity bytes.
bool frame_stream_record_fits(std::uint32_t used, std::uint32_t capacity, std::uint64_t n);

// Appends the head of a frame stream record of n data bytes at payload + used
// and returns where its data goes, leaving the data and padding as they were;
// nullptr, with nothing written, when the record does not fit. used and count
// grow as for a written record.
std::uint8_t* reserve_frame_stream_record(std::uint8_t* payload, std::uint32_t& used,
                                          std::uint32_t& count, std::uint32_t capacity,
                                          std::uint32_t stream_id, std::uint32_t elem_count,
                                          std::uint64_t n);

// Appends one frame stream record of the n bytes at data to the payload area
// at payload + used. When the whole record does not fit within capacity,
// nothing is written and the result is false; otherwise used grows by the
// record size and count by 1. The padding behind the data is left as it was.
bool write_frame_stream_record(std::uint8_t* payload, std::uint32_t& used, std::uint32_t& count,
                               std::uint32_t capacity, std::uint32_t stream_id,
                               std::uint32_t elem_count, const void* data, std::uint64_t n);

struct FrameStreamEntry {
  std::uint32_t stream_id;
  std::uint32_t elem_count;
  std::uint32_t bytes;
  std::uint8_t* data;  // inside the walked area
};

// Decode the wanted records of an area of length bytes. The walk ends quietly
// at the first record that does not fit the area or fails its own checks;
// the entries decoded before it are kept.
std::vector<StreamSpec> walk_stream_descriptors(const std::uint8_t* start, std::uint64_t length);
void walk_frame_streams(std::uint8_t* start, std::uint64_t length,
                        std::vector<FrameStreamEntry>& out);

}  // namespace vorn
