// The plain values of the C++ API: element types, stream descriptions,
// region settings and the reports that the C interface's structs carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vorn/vorn.h"

namespace vorn {
inline namespace v1 {

enum class Dtype : std::uint32_t {
  boolean = VORN_DTYPE_BOOL,
  i8 = VORN_DTYPE_I8,
  u8 = VORN_DTYPE_U8,
  i16 = VORN_DTYPE_I16,
  u16 = VORN_DTYPE_U16,
  i32 = VORN_DTYPE_I32,
  u32 = VORN_DTYPE_U32,
  i64 = VORN_DTYPE_I64,
  u64 = VORN_DTYPE_U64,
  f16 = VORN_DTYPE_F16,
  bf16 = VORN_DTYPE_BF16,
  f32 = VORN_DTYPE_F32,
  f64 = VORN_DTYPE_F64,
};

enum class Layout : std::uint32_t {
  soa_scalar = VORN_LAYOUT_SOA_SCALAR,
  aos_vector = VORN_LAYOUT_AOS_VECTOR,
};

// The element type of a C++ type that has one.
template <typename T>
constexpr Dtype dtype_of() {
  if constexpr (std::is_same_v<T, bool>)
    return Dtype::boolean;
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return Dtype::i8;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return Dtype::u8;
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return Dtype::i16;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return Dtype::u16;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return Dtype::i32;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return Dtype::u32;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return Dtype::i64;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return Dtype::u64;
  else if constexpr (std::is_same_v<T, float>)
    return Dtype::f32;
  else {
    static_assert(std::is_same_v<T, double>, "the type has no element type of the format");
    return Dtype::f64;
  }
}

inline const char* dtype_name(Dtype dtype) {
  return vorn_dtype_name(static_cast<std::uint32_t>(dtype));
}

struct StreamSpec {
  std::uint32_t id = 0;
  std::string name;
  Dtype dtype = Dtype::u8;
  std::uint32_t components = 1;
  std::uint32_t bytes_per_elem = 1;
  Layout layout = Layout::soa_scalar;
  std::string extra;
};

// Whether publications carry a payload checksum: never (readers check frames
// by the slots' write sequence alone), always (as the base format), or only
// while some reader may need one.
enum class Checksum : std::uint32_t {
  never = VORN_CHECKSUM_NEVER,
  always = VORN_CHECKSUM_ALWAYS,
  automatic = VORN_CHECKSUM_AUTO,
};

struct RegionConfig {
  std::uint32_t slots = 3;
  std::uint32_t reader_slots = 16;
  std::uint32_t static_bytes_cap = 4096;
  std::uint32_t frame_bytes_cap = 65536;
  std::uint32_t control_per_reader = 4096;
  Checksum checksum = Checksum::always;
  // Empty: the region is its owner's alone. Otherwise the members of the
  // group of this name may open it too (docs/security.md).
  std::string group;
};

using HeaderInfo = vorn_header_info;
using ReaderInfo = vorn_reader_info;
using FrameStamp = vorn_frame_stamp;

// A directory entry; name and extra are copies.
struct StreamInfo {
  std::uint32_t id = 0;
  std::string name;
  Dtype dtype = Dtype::u8;
  std::uint32_t components = 0;
  std::uint32_t bytes_per_elem = 0;
  Layout layout = Layout::soa_scalar;
  std::string extra;

  static StreamInfo of(const vorn_stream_spec& info) {
    return StreamInfo{info.id,
                      info.name,
                      static_cast<Dtype>(info.dtype),
                      info.components,
                      info.bytes_per_elem,
                      static_cast<Layout>(info.layout),
                      std::string(static_cast<const char*>(info.extra), info.extra_len)};
  }
};

struct ControlMessage {
  std::uint64_t reader_id = 0;  // 0 when the sender's slot was freed meanwhile
  std::uint32_t type = 0;
  std::string data;
};

// Fills out with every reader slot through list, a C listing call that takes
// a capacity and gives the count of all slots, growing out until it fits.
template <typename List>
vorn_status list_readers(List&& list, std::vector<ReaderInfo>& out) {
  std::uint32_t count = 0;
  for (;;) {
    const vorn_status status = list(out.data(), static_cast<std::uint32_t>(out.size()), &count);
    if (status != VORN_OK || count <= out.size()) {
      out.resize(status == VORN_OK ? count : 0);
      return status;
    }
    out.resize(count);
  }
}

// A writable run of count elements, such as a record reserved in a frame.
template <typename T>
class Span {
 public:
  Span() = default;
  Span(T* data, std::size_t size) : data_(data), size_(size) {}
  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace v1
}  // namespace vorn
