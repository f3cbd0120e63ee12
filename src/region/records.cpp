/*
 * Builds and decodes type-length records. The stream directory is serialized into a new
 * zero-filled byte vector. Frame stream records are appended in place into a caller's payload
 * area, and the caller keeps that area's used and count. Both kinds are decoded through
 * for_each_record, whose callback ends the walk by returning false. Every field is stored with
 * memcpy at its offsetof position rather than through a struct pointer. Reserving is split from
 * writing so that a caller can fill the data area itself once the head is in place.
 */
#include "region/records.h"

#include <algorithm>
#include <cstring>

#include "region/internal/record_walk.h"
#include "region/payload_copy.h"

namespace vorn {

namespace {

// The largest value a u32 length field can hold; saturated_u32 clamps to it.
constexpr std::uint64_t kMaxRecordLength = 0xFFFFFFFFULL;
// Content bytes of a descriptor with an empty name and extra: the 40-byte fixed part less the
// 8-byte header, so 32.
constexpr std::uint32_t kStreamDescriptorMinLength =
    kStreamDescriptorFixedBytes - sizeof(RecordHeader);
// Content bytes of a frame stream record with no data: 24 less 8, so 16.
constexpr std::uint32_t kFrameStreamMinLength = kFrameStreamFixedBytes - sizeof(RecordHeader);

void write_u32(std::uint8_t* p, std::uint32_t value) { std::memcpy(p, &value, sizeof value); }

// Clamps an oversized length to 0xFFFFFFFF instead of letting it wrap to a small value that would
// make the record look short.
std::uint32_t saturated_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMaxRecordLength));
}

}  // namespace

std::vector<std::uint8_t> serialize_static_dir(const std::vector<StreamSpec>& specs) {
  std::vector<std::uint8_t> static_dir;
  for (const StreamSpec& spec : specs) {
    // Computed in 64 bits so that name and extra sizes cannot wrap. For example, name "pos" and no
    // extra give 32 + 3 = 35, and record_bytes(35) = (35 + 8 + 15) & ~15 = 48.
    const std::uint64_t length =
        std::uint64_t{kStreamDescriptorMinLength} + spec.name.size() + spec.extra.size();
    const std::size_t start = static_dir.size();
    // resize zero-fills the new bytes, so the reserved word and the padding after the text are 0
    // without being written.
    static_dir.resize(start + record_bytes(length), 0);
    std::uint8_t* record = static_dir.data() + start;
    write_u32(record + offsetof(RecordHeader, type), kRecordStaticDir);
    write_u32(record + offsetof(RecordHeader, length), saturated_u32(length));
    write_u32(record + offsetof(StreamDescriptorHead, id), spec.id);
    write_u32(record + offsetof(StreamDescriptorHead, dtype_code), spec.dtype_code);
    write_u32(record + offsetof(StreamDescriptorHead, components), spec.components);
    write_u32(record + offsetof(StreamDescriptorHead, layout_code), spec.layout_code);
    write_u32(record + offsetof(StreamDescriptorHead, bytes_per_elem), spec.bytes_per_elem);
    write_u32(record + offsetof(StreamDescriptorHead, name_len), saturated_u32(spec.name.size()));
    write_u32(record + offsetof(StreamDescriptorHead, extra_len), saturated_u32(spec.extra.size()));
    std::uint8_t* text = record + kStreamDescriptorFixedBytes;
    std::memcpy(text, spec.name.data(), spec.name.size());
    std::memcpy(text + spec.name.size(), spec.extra.data(), spec.extra.size());
  }
  return static_dir;
}

// For example, with used 0 and capacity 64: n 40 needs record_bytes(56) = 64 and fits exactly,
// while n 41 needs 80 and is refused.
bool frame_stream_record_fits(std::uint32_t used, std::uint32_t capacity, std::uint64_t n) {
  // Bounding n by the capacity first keeps the record size far from a wrap.
  return n <= capacity && std::uint64_t{used} + record_bytes(kFrameStreamMinLength + n) <= capacity;
}

std::uint8_t* reserve_frame_stream_record(std::uint8_t* payload, std::uint32_t& used,
                                          std::uint32_t& count, std::uint32_t capacity,
                                          std::uint32_t stream_id, std::uint32_t elem_count,
                                          std::uint64_t n) {
  if (!frame_stream_record_fits(used, capacity, n)) return nullptr;
  std::uint8_t* record = payload + used;
  write_u32(record + offsetof(RecordHeader, type), kRecordFrameStream);
  // The fits check bounds n + 24 by capacity, a u32, so these casts and the growth of used below
  // cannot truncate.
  write_u32(record + offsetof(RecordHeader, length),
            static_cast<std::uint32_t>(n + kFrameStreamMinLength));
  write_u32(record + offsetof(FrameStreamHead, stream_id), stream_id);
  write_u32(record + offsetof(FrameStreamHead, elem_count), elem_count);
  write_u32(record + offsetof(FrameStreamHead, bytes), static_cast<std::uint32_t>(n));
  write_u32(record + offsetof(FrameStreamHead, reserved), 0);
  used += static_cast<std::uint32_t>(record_bytes(kFrameStreamMinLength + n));
  count += 1;
  return record + kFrameStreamFixedBytes;
}

bool write_frame_stream_record(std::uint8_t* payload, std::uint32_t& used, std::uint32_t& count,
                               std::uint32_t capacity, std::uint32_t stream_id,
                               std::uint32_t elem_count, const void* data, std::uint64_t n) {
  std::uint8_t* const target =
      reserve_frame_stream_record(payload, used, count, capacity, stream_id, elem_count, n);
  // Nothing was written and used and count are unchanged, so the caller can try a smaller record.
  if (target == nullptr) return false;
  copy_payload(target, data, n);
  return true;
}

std::vector<StreamSpec> walk_stream_descriptors(const std::uint8_t* start, std::uint64_t length) {
  std::vector<StreamSpec> streams;
  for_each_record(
      start, length, kRecordStaticDir,
      [&](const std::uint8_t* record, std::uint32_t record_length, std::uint64_t) {
        // A record too short for the fixed fields ends the walk before any of them is read.
        if (record_length < kStreamDescriptorMinLength) return false;
        const std::uint32_t name_len = read_u32(record + offsetof(StreamDescriptorHead, name_len));
        const std::uint32_t extra_len =
            read_u32(record + offsetof(StreamDescriptorHead, extra_len));
        // Summed in 64 bits so that two huge lengths cannot wrap past the check. The text must lie
        // within the record's own length.
        if (std::uint64_t{kStreamDescriptorMinLength} + name_len + extra_len > record_length) {
          return false;
        }
        const auto* text = reinterpret_cast<const char*>(record + kStreamDescriptorFixedBytes);
        StreamSpec stream;
        stream.id = read_u32(record + offsetof(StreamDescriptorHead, id));
        stream.dtype_code = read_u32(record + offsetof(StreamDescriptorHead, dtype_code));
        stream.components = read_u32(record + offsetof(StreamDescriptorHead, components));
        stream.layout_code = read_u32(record + offsetof(StreamDescriptorHead, layout_code));
        stream.bytes_per_elem = read_u32(record + offsetof(StreamDescriptorHead, bytes_per_elem));
        // The strings are copied, so the returned specs do not point into the area.
        stream.name.assign(text, name_len);
        stream.extra.assign(text + name_len, extra_len);
        streams.push_back(std::move(stream));
        return true;
      });
  return streams;
}

void walk_frame_streams(std::uint8_t* start, std::uint64_t length,
                        std::vector<FrameStreamEntry>& out) {
  // Cleared first so that the entries describe only this walk; a caller can reuse the vector
  // across frames.
  out.clear();
  for_each_record(
      start, length, kRecordFrameStream,
      [&](std::uint8_t* record, std::uint32_t record_length, std::uint64_t room) {
        if (record_length < kFrameStreamMinLength) return false;
        const std::uint32_t bytes = read_u32(record + offsetof(FrameStreamHead, bytes));
        // Checked against the end of the area, not against the
        // record's own length.
        if (bytes > room - kFrameStreamFixedBytes) return false;
        // The entry's data points into the walked area rather than copying it, so it is valid only
        // while that area is mapped and unchanged.
        out.push_back(FrameStreamEntry{read_u32(record + offsetof(FrameStreamHead, stream_id)),
                                       read_u32(record + offsetof(FrameStreamHead, elem_count)),
                                       bytes, record + kFrameStreamFixedBytes});
        return true;
      });
}

}  // namespace vorn
