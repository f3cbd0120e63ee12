// The kinds of field the region shares atomically, for atomic_field.h and
// its compiler parts.
#pragma once

#include <cstdint>
#include <type_traits>

namespace vorn {

template <typename T>
constexpr bool is_shared_atomic_v =
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

// Two adjacent 64-bit fields, for compare_exchange_pair(first, expected,
// desired): a sequentially consistent compare-and-swap of both as one, which on
// failure leaves the pair it found in expected. The first field must be 16-byte
// aligned.
struct WordPair {
  std::uint64_t first;
  std::uint64_t second;
};

}  // namespace vorn
