// The walk over a sequence of records in an area whose bytes may be corrupt:
// every length is an arbitrary u32, so each step is tested against the bytes
// left in the area before it is taken, in arithmetic that cannot wrap.
#pragma once

#include <cstdint>
#include <cstring>

#include "region/records.h"

namespace vorn {

// Records may start at any address, so fields are copied out, not dereferenced.
inline std::uint32_t read_u32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Calls visit(record, length, room) for each record of type wanted, where
// room >= sizeof(RecordHeader) + length is the number of area bytes from the
// record's start to the area's end. The walk stops when visit returns false,
// when fewer than a header's bytes are left, or when a record's contents run
// past the end. Records of other types are stepped over.
template <typename Byte, typename Visitor>
void for_each_record(Byte* start, std::uint64_t length, std::uint32_t wanted, Visitor&& visit) {
  std::uint64_t offset = 0;
  while (length - offset >= sizeof(RecordHeader)) {
    Byte* record = start + offset;
    const std::uint32_t type = read_u32(record + offsetof(RecordHeader, type));
    const std::uint32_t record_length = read_u32(record + offsetof(RecordHeader, length));
    const std::uint64_t room = length - offset;
    if (record_length > room - sizeof(RecordHeader)) return;
    if (type == wanted && !visit(record, record_length, room)) return;
    // The padding of the last record may lie past the end of the area.
    const std::uint64_t step = record_bytes(record_length);
    if (step >= room) return;
    offset += step;
  }
}

}  // namespace vorn
