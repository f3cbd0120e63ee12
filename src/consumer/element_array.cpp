/*
 * Describes a frame stream's data as a typed array: element_format turns the directory's dtype
 * code into a buffer-protocol format character and item size, and element_array uses it only when
 * the directory's sizes and the entry's byte count agree with it, falling back to plain bytes
 * otherwise.
 */
#include "consumer/element_array.h"

#include "region/codes.h"

namespace vorn {

namespace {

struct ElementFormat {
  const char* format;
  std::uint32_t itemsize;
};

// Native formats: the region is little-endian and mapped in place.
ElementFormat element_format(std::uint32_t dtype_code) {
  switch (dtype_code) {
    case kDtypeBool:
      return {"?", 1};
    case kDtypeI8:
      return {"b", 1};
    case kDtypeU8:
      return {"B", 1};
    case kDtypeI16:
      return {"h", 2};
    case kDtypeU16:
      return {"H", 2};
    case kDtypeI32:
      return {"i", 4};
    case kDtypeU32:
      return {"I", 4};
    case kDtypeI64:
      return {"q", 8};
    case kDtypeU64:
      return {"Q", 8};
    case kDtypeF16:
      return {"e", 2};
    case kDtypeF32:
      return {"f", 4};
    case kDtypeF64:
      return {"d", 8};
    default:
      return {nullptr, 0};
  }
}

// The format characters above are native ones ("i", "q", "f", "d"), so the item sizes listed hold
// only where int, long long, float and double have exactly these sizes.
static_assert(sizeof(int) == 4 && sizeof(long long) == 8 && sizeof(float) == 4 &&
              sizeof(double) == 8);

}  // namespace

ElementArray element_array(const StreamSpec* spec, const FrameStreamEntry& entry) {
  // The fallback every rejection returns: one dimension of entry.bytes unsigned bytes.
  const ElementArray bytes{"B", 1, 1, {entry.bytes, 0}};
  if (spec == nullptr || spec->components == 0) return bytes;
  const ElementFormat element = element_format(spec->dtype_code);
  if (element.format == nullptr) return bytes;
  // Widened to 64 bits so a huge component count cannot wrap into a match; for example, 3
  // components of f32 need bytes_per_elem 12.
  if (std::uint64_t{spec->components} * element.itemsize != spec->bytes_per_elem) return bytes;
  // With bytes_per_elem 12, 10 elements must fill exactly 120 bytes, or the stream stays plain
  // bytes.
  if (std::uint64_t{entry.elem_count} * spec->bytes_per_elem != entry.bytes) return bytes;
  // One component gives shape (elem_count,) rather than (elem_count, 1).
  if (spec->components == 1)
    return ElementArray{element.format, element.itemsize, 1, {entry.elem_count, 0}};
  return ElementArray{element.format, element.itemsize, 2, {entry.elem_count, spec->components}};
}

}  // namespace vorn
