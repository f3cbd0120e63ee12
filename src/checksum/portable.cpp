// The kernel in plain C++: one lane, its planes in 64-bit integers. It needs no
// particular instruction set. Without vector units the transposes and the
// planes cost about as much per byte as the byte loop's multiply latency, so
// it is no faster than that loop; it is the plain statement of the parallel
// form that the vector kernels share.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "checksum/kernels.h"
#include "checksum/planes.h"

namespace vorn::checksum_detail {
namespace {

// The 8x8 bit matrix in a word, byte r = row r and bit c = column c, transposed
// by three exchanges of off-diagonal blocks.
std::uint64_t transpose_bits(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

void exchange_blocks(std::uint64_t& upper, std::uint64_t& lower, unsigned shift,
                     std::uint64_t mask) {
  const std::uint64_t t = ((upper >> shift) ^ lower) & mask;
  upper ^= t << shift;
  lower ^= t;
}

// The 8x8 byte matrix in eight words, word r = row r and byte c = column c,
// transposed in place. Inlined, because a call passes the words through memory.
VORN_ALWAYS_INLINE void transpose_bytes(std::uint64_t (&w)[8]) {
  for (int r = 0; r < 4; ++r) exchange_blocks(w[r], w[r + 4], 32, 0x00000000FFFFFFFFULL);
  for (int r : {0, 1, 4, 5}) exchange_blocks(w[r], w[r + 2], 16, 0x0000FFFF0000FFFFULL);
  for (int r = 0; r < 8; r += 2) exchange_blocks(w[r], w[r + 1], 8, 0x00FF00FF00FF00FFULL);
}

// Words hold bytes in little-endian order, whatever the machine's order.
std::uint64_t little_endian(std::uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}

// The chunk at p as eight words; bytes past avail read as zero.
void read_chunk(const std::uint8_t* p, std::size_t avail, std::uint64_t (&words)[8]) {
  std::uint8_t padded[kChunkBytes] = {};
  if (avail < kChunkBytes) {
    std::memcpy(padded, p, avail);
    p = padded;
  }
  std::memcpy(words, p, kChunkBytes);
  for (std::uint64_t& word : words) word = little_endian(word);
}

struct PortableLanes {
  using Reg = std::uint64_t;
  static constexpr std::size_t kLanes = 1;

  static Reg zero() { return 0; }
  static Reg xor2(Reg a, Reg b) { return a ^ b; }
  static Reg xor3(Reg a, Reg b, Reg c) { return a ^ b ^ c; }
  static Reg and2(Reg a, Reg b) { return a & b; }
  static Reg maj(Reg a, Reg b, Reg c) { return (a & b) | (c & (a | b)); }
  static Reg xor_and(Reg a, Reg b, Reg c) { return (a ^ b) & c; }

  static Reg prefix_xor(Reg u) {
    u ^= u << 1;
    u ^= u << 2;
    u ^= u << 4;
    u ^= u << 8;
    u ^= u << 16;
    u ^= u << 32;
    return u;
  }

  static Reg spread_top(Reg l) { return 0 - (l >> 63); }

  // A lane's parity is the top bit of the XOR of its chunks' prefix XORs.
  static Reg add_parity(Reg parity, Reg, Reg prefix) { return parity ^ prefix; }

  static void end_bits(std::uint64_t h, Reg (&ends)[8]) {
    for (unsigned j = 0; j < 8; ++j) ends[j] = 0 - ((h >> j) & 1);
  }

  static Reg lane_starts(Reg parity, Reg& end) {
    const Reg start = end;
    end ^= spread_top(parity);
    return start;
  }

  static void load_planes(const std::uint8_t* block, std::size_t n, std::size_t, std::size_t chunk,
                          Reg (&planes)[8]) {
    const std::size_t offset = chunk * kChunkBytes;
    read_chunk(block + offset, n - offset, planes);
    for (Reg& word : planes) word = transpose_bits(word);
    transpose_bytes(planes);
  }

  static void store_bytes(const Reg (&planes)[8], std::uint8_t* out, std::size_t,
                          std::size_t chunk) {
    std::uint64_t words[8];
    for (int j = 0; j < 8; ++j) words[j] = planes[j];
    transpose_bytes(words);
    for (std::uint64_t& word : words) word = little_endian(transpose_bits(word));
    std::memcpy(out + chunk * kChunkBytes, words, kChunkBytes);
  }

  static std::uint64_t lane_dot(const std::uint8_t* data, const std::uint8_t* y,
                                std::size_t lane_bytes, std::size_t len) {
    const std::uint64_t* weight = kPrimePowers.value + lane_bytes;
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const std::int64_t e = std::int64_t{data[k]} - 2 * std::int64_t{y[k]};
      sum += static_cast<std::uint64_t>(e) * *(weight - k);
    }
    return sum;
  }
};

}  // namespace

std::uint64_t hash64_update_portable(std::uint64_t h, const void* data, std::size_t n) {
  return hash_update_planes<PortableLanes>(h, static_cast<const std::uint8_t*>(data), n);
}

}  // namespace vorn::checksum_detail
