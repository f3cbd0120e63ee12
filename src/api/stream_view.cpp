#include "api/stream_view.h"

#include "consumer/element_array.h"
#include "region/codes.h"

namespace vorn::api {

namespace {

// The element type behind a buffer-protocol format character of
// element_array; bytes for any other.
std::uint32_t dtype_of_format(char format) {
  switch (format) {
    case '?':
      return kDtypeBool;
    case 'b':
      return kDtypeI8;
    case 'h':
      return kDtypeI16;
    case 'H':
      return kDtypeU16;
    case 'i':
      return kDtypeI32;
    case 'I':
      return kDtypeU32;
    case 'q':
      return kDtypeI64;
    case 'Q':
      return kDtypeU64;
    case 'e':
      return kDtypeF16;
    case 'f':
      return kDtypeF32;
    case 'd':
      return kDtypeF64;
    default:
      return kDtypeU8;
  }
}

}  // namespace

// The typing rules are element_array's, the same as the Python module's
// typed views, so that both languages see a stream with the same shape.
vorn_stream_view stream_view(const StreamSpec* spec, const FrameStreamEntry& entry) {
  const ElementArray array = element_array(spec, entry);
  vorn_stream_view view{};
  view.data = entry.data;
  view.bytes = entry.bytes;
  view.elem_count = array.shape[0];
  view.components = array.ndim == 2 ? static_cast<std::uint32_t>(array.shape[1]) : 1;
  view.dtype = dtype_of_format(array.format[0]);
  view.itemsize = array.itemsize;
  view.stream_id = entry.stream_id;
  view.record_elem_count = entry.elem_count;
  view.directory_dtype = spec != nullptr ? spec->dtype_code : 0;
  return view;
}

}  // namespace vorn::api
