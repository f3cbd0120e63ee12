/*
 * Updates a running 64-bit hash one byte at a time: each byte is XORed in, then the value is
 * multiplied by kHashPrime, wrapping modulo 2^64.
 */
#include "checksum.h"

namespace vorn {

std::uint64_t hash64_update_bytewise(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h = (h ^ p[i]) * kHashPrime;
  }
  return h;
}

std::uint64_t hash64_update(std::uint64_t h, const void* data, std::size_t n) {
  return hash64_update_bytewise(h, data, n);
}

}  // namespace vorn
