/*
 * Maps dtype and layout codes to names. Dtype codes index a table whose entry 0 is the unknown
 * name, and any other code outside a table maps to unknown.
 */
#include "region/codes.h"

namespace vorn {

namespace {

constexpr const char* kUnknown = "unknown";

constexpr const char* kDtypeNames[] = {
    kUnknown, "bool",  "int8",   "uint8",   "int16",    "uint16",  "int32",
    "uint32", "int64", "uint64", "float16", "bfloat16", "float32", "float64",
};

// Keeps one table entry for each code from 0 to kDtypeF64, so the bound test below never indexes
// past the table.
static_assert(sizeof(kDtypeNames) / sizeof(kDtypeNames[0]) == kDtypeF64 + 1);

}  // namespace

const char* dtype_to_string(std::uint32_t dtype_code) {
  return dtype_code <= kDtypeF64 ? kDtypeNames[dtype_code] : kUnknown;
}

const char* layout_to_string(std::uint32_t layout_code) {
  switch (layout_code) {
    case kLayoutSoaScalar:
      return "scalar";
    case kLayoutAosVector:
      return "vector";
    default:
      return kUnknown;
  }
}

}  // namespace vorn
