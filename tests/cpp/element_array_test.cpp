/*
 * Checks that element_array turns a stream's directory entry (StreamSpec) and one frame's entry
 * for that stream into a buffer-protocol view: a format character, an item size and a one- or
 * two-dimensional shape. Each ArrayCase gives the spec's dtype, component count and bytes per
 * element, the entry's element count and byte length, and the view expected from them. Whenever
 * those sizes disagree, the dtype is bf16 or unknown, or the spec is missing, the expected view is
 * flat bytes: format "B", item size 1 and one dimension equal to the byte length.
 */
#include "consumer/element_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "region/codes.h"

namespace vorn {
namespace {

// The fields up to bytes are inputs and the rest are the expected view; columns is read only when
// ndim is 2, so one-dimensional cases put 0 there.
struct ArrayCase {
  const char* name;
  std::uint32_t dtype_code;
  std::uint32_t components;
  std::uint32_t bytes_per_elem;
  std::uint32_t elem_count;
  std::uint32_t bytes;
  std::string format;
  std::uint32_t itemsize;
  std::uint32_t ndim;
  std::uint64_t rows;
  std::uint64_t columns;
};

class ElementArrayTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(ElementArrayTest, the_directory_gives_the_format_and_shape) {
  const ArrayCase& c = GetParam();
  // Only the dtype, component count and bytes per element vary between cases; the spec's other
  // fields are fixed.
  const StreamSpec spec{1, c.dtype_code, c.components, 0, c.bytes_per_elem, "s", ""};
  const FrameStreamEntry entry{1, c.elem_count, c.bytes, nullptr};
  const ElementArray array = element_array(&spec, entry);
  EXPECT_EQ(std::string(array.format), c.format);
  EXPECT_EQ(array.itemsize, c.itemsize);
  ASSERT_EQ(array.ndim, c.ndim);
  EXPECT_EQ(array.shape[0], c.rows);
  if (c.ndim == 2) {
    EXPECT_EQ(array.shape[1], c.columns);
  }
}

// Worked examples: f32_xyz has 4 elements of 12 bytes each, so 48 bytes give a 4 by 3 view of "f"
// with item size 4. In bytes_not_elem_count_times_size, 3 times 4 is 12, not 16, so the view is 16
// flat bytes. In sizes_that_overflow_32_bits, 0x20000000 times 8 wraps to 0 in 32 bits, and that
// false match must still give bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementArrayTest,
    ::testing::Values(
        ArrayCase{"bool", kDtypeBool, 1, 1, 4, 4, "?", 1, 1, 4, 0},
        ArrayCase{"i8", kDtypeI8, 1, 1, 4, 4, "b", 1, 1, 4, 0},
        ArrayCase{"u8_rgb", kDtypeU8, 3, 3, 2, 6, "B", 1, 2, 2, 3},
        ArrayCase{"i16", kDtypeI16, 1, 2, 3, 6, "h", 2, 1, 3, 0},
        ArrayCase{"u16", kDtypeU16, 2, 4, 3, 12, "H", 2, 2, 3, 2},
        ArrayCase{"i32", kDtypeI32, 1, 4, 1, 4, "i", 4, 1, 1, 0},
        ArrayCase{"u32", kDtypeU32, 1, 4, 2, 8, "I", 4, 1, 2, 0},
        ArrayCase{"i64", kDtypeI64, 1, 8, 1, 8, "q", 8, 1, 1, 0},
        ArrayCase{"u64", kDtypeU64, 1, 8, 1, 8, "Q", 8, 1, 1, 0},
        ArrayCase{"f16", kDtypeF16, 1, 2, 5, 10, "e", 2, 1, 5, 0},
        ArrayCase{"f32_xyz", kDtypeF32, 3, 12, 4, 48, "f", 4, 2, 4, 3},
        ArrayCase{"f64", kDtypeF64, 1, 8, 2, 16, "d", 8, 1, 2, 0},
        ArrayCase{"no_rows", kDtypeF32, 3, 12, 0, 0, "f", 4, 2, 0, 3},
        ArrayCase{"bf16_stays_bytes", kDtypeBf16, 1, 2, 2, 4, "B", 1, 1, 4, 0},
        ArrayCase{"unknown_code_stays_bytes", 0, 1, 1, 2, 2, "B", 1, 1, 2, 0},
        ArrayCase{"bytes_not_elem_count_times_size", kDtypeF32, 1, 4, 3, 16, "B", 1, 1, 16, 0},
        ArrayCase{"bytes_per_elem_per_component", kDtypeF32, 3, 4, 4, 48, "B", 1, 1, 48, 0},
        ArrayCase{"zero_components", kDtypeF32, 0, 4, 4, 16, "B", 1, 1, 16, 0},
        ArrayCase{"sizes_that_overflow_32_bits", kDtypeF64, 1, 8, 0x20000000U, 0, "B", 1, 1, 0, 0}),
    [](const ::testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

// With no spec, the entry's element count of 2 is ignored and its 8 bytes become the flat shape.
TEST(ElementArray, a_stream_missing_from_the_directory_stays_bytes) {
  const FrameStreamEntry entry{9, 2, 8, nullptr};
  const ElementArray array = element_array(nullptr, entry);
  EXPECT_EQ(std::string(array.format), "B");
  EXPECT_EQ(array.shape[0], 8U);
}

}  // namespace
}  // namespace vorn
