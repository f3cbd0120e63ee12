// Which buffer-protocol formats fill a stream of which dtype: byte formats and
// no format are raw bytes for any stream; every other format must name the
// stream's element type by kind, size and this machine's byte order.
#include "producer/element_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "region/codes.h"

namespace vorn {
namespace {

// A null format stands for a buffer with no format; taken says whether buffer_type_refusal should
// accept it.
struct FormatCase {
  const char* format;
  std::uint32_t dtype;
  bool taken;
};

TEST(ElementType, formats_fill_only_streams_of_their_element_type) {
  // Finds this machine's byte order from the first byte of a 16-bit 1, which is 1 only on a
  // little-endian machine.
  const std::uint16_t one = 1;
  std::uint8_t first_byte = 0;
  std::memcpy(&first_byte, &one, 1);
  const bool little = first_byte == 1;
  // '<' and '>' are accepted only when they match this machine, and '!' only on a big-endian one.
  // The '=' prefix makes "=l" a 4-byte signed type, and "=n" is expected to be refused, while
  // native 'l' and 'n' follow the sizes of long and of a pointer. Repeat counts, several items,
  // structs, objects and the empty string are all refused. Byte formats fill even the unknown code
  // 99, but 'f' fills neither 0 nor 99.
  const FormatCase cases[] = {
      {nullptr, kDtypeF64, true},
      {"B", kDtypeF64, true},
      {"b", kDtypeI32, true},
      {"c", kDtypeF32, true},
      {"<B", kDtypeF64, true},
      {">b", kDtypeU16, true},
      {"d", kDtypeF64, true},
      {"@d", kDtypeF64, true},
      {"=d", kDtypeF64, true},
      {little ? "<d" : ">d", kDtypeF64, true},
      {little ? ">d" : "<d", kDtypeF64, false},
      {"!d", kDtypeF64, !little},
      {"f", kDtypeF64, false},
      {"q", kDtypeF64, false},
      {"Q", kDtypeI64, false},
      {"q", kDtypeI64, true},
      {"Q", kDtypeU64, true},
      {"i", kDtypeI32, true},
      {"I", kDtypeI32, false},
      {"h", kDtypeI16, true},
      {"H", kDtypeU16, true},
      {"H", kDtypeF16, false},
      {"e", kDtypeF16, true},
      {"e", kDtypeBf16, false},
      {"?", kDtypeBool, true},
      {"?", kDtypeU8, false},
      {"=l", kDtypeI32, true},
      {"=L", kDtypeU32, true},
      {"l", sizeof(long) == 8 ? kDtypeI64 : kDtypeI32, true},
      {"n", sizeof(void*) == 8 ? kDtypeI64 : kDtypeI32, true},
      {"=n", kDtypeI64, false},
      {"Zd", kDtypeF64, false},
      {"dd", kDtypeF64, false},
      {"2d", kDtypeF64, false},
      {"T{d:x:d:y:}", kDtypeF64, false},
      {"O", kDtypeU64, false},
      {"", kDtypeF64, false},
      {"f", 0, false},
      {"f", 99, false},
      {"B", 99, true},
  };
  for (const FormatCase& c : cases) {
    // An empty optional means the format is accepted; otherwise it holds the refusal message.
    const auto refusal = buffer_type_refusal(c.format, c.dtype);
    const std::string label = std::string(c.format == nullptr ? "(none)" : c.format) + " into " +
                              dtype_to_string(c.dtype);
    EXPECT_EQ(!refusal.has_value(), c.taken) << label << ": " << refusal.value_or("");
    if (refusal) {
      // Only refused cases build the quoted format, and the null format is always taken, so a null
      // pointer never reaches this concatenation.
      EXPECT_NE(refusal->find(std::string("'") + c.format + "'"), std::string::npos) << *refusal;
      // A refusal must name the dtype, or say "dtype code" when the code is 0 or above kDtypeF64,
      // since no name exists for those codes.
      EXPECT_NE(refusal->find(c.dtype <= kDtypeF64 && c.dtype != 0 ? dtype_to_string(c.dtype)
                                                                   : "dtype code"),
                std::string::npos)
          << *refusal;
    }
  }
}

// element_refusal accepts only equal dtype codes that name a known type, and its mismatch message
// names both of them.
TEST(ElementType, elements_fill_only_streams_of_the_same_known_dtype) {
  EXPECT_FALSE(element_refusal(kDtypeF32, kDtypeF32).has_value());
  EXPECT_FALSE(element_refusal(kDtypeBool, kDtypeBool).has_value());
  const auto mismatch = element_refusal(kDtypeF32, kDtypeF64);
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_NE(mismatch->find("float32"), std::string::npos) << *mismatch;
  EXPECT_NE(mismatch->find("float64"), std::string::npos) << *mismatch;
  EXPECT_TRUE(element_refusal(0, 0).has_value()) << "code 0 names no element type";
  EXPECT_TRUE(element_refusal(99, 99).has_value());
}

}  // namespace
}  // namespace vorn
