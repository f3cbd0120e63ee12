// The tests' own encoder of records, written from the format rather than
// through the producer's serialiser, so that the code under test is judged
// against bytes it did not make itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "region/records.h"

namespace vorn::testing {

using Bytes = std::vector<std::uint8_t>;

// A record header with any type and length, then the u32 words and the tail
// bytes, zero-padded to a multiple of 16. The length is not checked against
// what follows, so corrupt records are made the same way.
inline Bytes raw_record(std::uint32_t type, std::uint32_t length,
                        std::initializer_list<std::uint32_t> words, const std::string& tail = "") {
  Bytes record(8 + 4 * words.size());
  std::memcpy(record.data(), &type, 4);
  std::memcpy(record.data() + 4, &length, 4);
  std::size_t offset = 8;
  for (std::uint32_t word : words) {
    std::memcpy(record.data() + offset, &word, 4);
    offset += 4;
  }
  // resize and copy rather than insert: GCC 12 misreads insert's inlined
  // memmove at -O3 as writing past the vector (-Warray-bounds).
  record.resize((offset + tail.size() + 15) / 16 * 16, 0);
  std::copy(tail.begin(), tail.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
  return record;
}

// Type 0x1000: five u32 fields, a reserved u32, name_len and extra_len, then
// the name and the extra bytes.
inline Bytes descriptor_record(const StreamSpec& spec) {
  const auto name_len = static_cast<std::uint32_t>(spec.name.size());
  const auto extra_len = static_cast<std::uint32_t>(spec.extra.size());
  return raw_record(0x1000, 32 + name_len + extra_len,
                    {spec.id, spec.dtype_code, spec.components, spec.layout_code,
                     spec.bytes_per_elem, 0, name_len, extra_len},
                    spec.name + spec.extra);
}

// Type 0x2000: stream_id, elem_count, the data's byte count, a reserved u32,
// then the data.
inline Bytes frame_stream_record(std::uint32_t stream_id, std::uint32_t elem_count,
                                 const std::string& data) {
  const auto bytes = static_cast<std::uint32_t>(data.size());
  return raw_record(0x2000, 16 + bytes, {stream_id, elem_count, bytes, 0}, data);
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace vorn::testing
