// Element type and layout codes carried in stream descriptors, and their names.
// Codes are stored and reported as given, never validated.
#pragma once

#include <cstdint>

namespace vorn {

inline constexpr std::uint32_t kDtypeBool = 1;
inline constexpr std::uint32_t kDtypeI8 = 2;
inline constexpr std::uint32_t kDtypeU8 = 3;
inline constexpr std::uint32_t kDtypeI16 = 4;
inline constexpr std::uint32_t kDtypeU16 = 5;
inline constexpr std::uint32_t kDtypeI32 = 6;
inline constexpr std::uint32_t kDtypeU32 = 7;
inline constexpr std::uint32_t kDtypeI64 = 8;
inline constexpr std::uint32_t kDtypeU64 = 9;
inline constexpr std::uint32_t kDtypeF16 = 10;
inline constexpr std::uint32_t kDtypeBf16 = 11;
inline constexpr std::uint32_t kDtypeF32 = 12;
inline constexpr std::uint32_t kDtypeF64 = 13;

inline constexpr std::uint32_t kLayoutSoaScalar = 0;
inline constexpr std::uint32_t kLayoutAosVector = 1;

// "unknown" for any code outside the tables. The result is a string literal.
const char* dtype_to_string(std::uint32_t dtype_code);
const char* layout_to_string(std::uint32_t layout_code);

}  // namespace vorn
