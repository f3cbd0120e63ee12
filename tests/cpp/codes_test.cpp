/*
 * Pins the names that dtype_to_string and layout_to_string give each known code, and the numeric
 * values of several codes. Any other code, including dtype 0 and layout 2, must read as "unknown".
 */
#include "region/codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vorn {
namespace {

TEST(Codes, dtype_names_cover_the_table_and_everything_else_is_unknown) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0, "unknown"},         {kDtypeBool, "bool"},    {kDtypeI8, "int8"},
      {kDtypeU8, "uint8"},    {kDtypeI16, "int16"},    {kDtypeU16, "uint16"},
      {kDtypeI32, "int32"},   {kDtypeU32, "uint32"},   {kDtypeI64, "int64"},
      {kDtypeU64, "uint64"},  {kDtypeF16, "float16"},  {kDtypeBf16, "bfloat16"},
      {kDtypeF32, "float32"}, {kDtypeF64, "float64"},  {14, "unknown"},
      {99, "unknown"},        {0xFFFFFFFF, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.name), dtype_to_string(c.code)) << c.code;
  }
  // The cases above expect 14 to be the first code past the table, so the highest dtype codes are
  // pinned here.
  EXPECT_EQ(11u, kDtypeBf16);
  EXPECT_EQ(12u, kDtypeF32);
  EXPECT_EQ(13u, kDtypeF64);
}

TEST(Codes, layout_names_cover_the_table_and_everything_else_is_unknown) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {kLayoutSoaScalar, "scalar"}, {kLayoutAosVector, "vector"}, {2, "unknown"}, {14, "unknown"},
      {0xFFFFFFFF, "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.name), layout_to_string(c.code)) << c.code;
  }
  EXPECT_EQ(0u, kLayoutSoaScalar);
  EXPECT_EQ(1u, kLayoutAosVector);
}

}  // namespace
}  // namespace vorn
