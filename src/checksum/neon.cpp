// The kernel for 64-bit ARM: NEON with the carry-less multiply (PMULL). Two
// lanes, one chunk of each per 128-bit register.
//
// A lane's prefix XOR is one carry-less multiply by all ones, as in the
// AVX-512 kernel, two per register. Bytes become bit planes by two transposes,
// each its own inverse, so planes become bytes by the same two in reverse
// order: the 8x8 bits inside each 64-bit word, and the 8x8 bytes of a chunk's
// eight words, both lanes at once. The dot product multiplies 16-bit
// differences with 16-bit limbs of the weights into 32-bit sums.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "checksum/kernels.h"
#include "checksum/planes.h"

namespace vorn::checksum_detail {
namespace {

// Below this many bytes the byte loop is faster than setting up a block.
constexpr std::size_t kShortInput = 128;

// A chunk's 64 bytes in four registers.
constexpr int kChunkParts = kChunkBytes / 16;

using Reg = uint64x2_t;

// A chunk of which only avail bytes may be read; the rest reads as zero.
struct Chunk {
  uint8x16_t part[kChunkParts];
};

VORN_ALWAYS_INLINE Chunk load_chunk(const std::uint8_t* p, std::size_t avail) {
  Chunk chunk;
  if (avail >= kChunkBytes) {
    for (int i = 0; i < kChunkParts; ++i) chunk.part[i] = vld1q_u8(p + 16 * i);
    return chunk;
  }
  alignas(16) std::uint8_t copy[kChunkBytes] = {};
  std::memcpy(copy, p, avail);
  for (int i = 0; i < kChunkParts; ++i) chunk.part[i] = vld1q_u8(copy + 16 * i);
  return chunk;
}

template <int kShift>
VORN_ALWAYS_INLINE Reg exchange_bits(Reg x, std::uint64_t mask) {
  const Reg t = vandq_u64(veorq_u64(x, vshrq_n_u64(x, kShift)), vdupq_n_u64(mask));
  return veorq_u64(x, veorq_u64(t, vshlq_n_u64(t, kShift)));
}

// In each word, byte r = row r and bit c = column c of an 8x8 bit matrix,
// transposed by three exchanges of off-diagonal blocks.
VORN_ALWAYS_INLINE Reg transpose_bits(Reg x) {
  x = exchange_bits<7>(x, 0x00AA00AA00AA00AAULL);
  x = exchange_bits<14>(x, 0x0000CCCC0000CCCCULL);
  return exchange_bits<28>(x, 0x00000000F0F0F0F0ULL);
}

// The 8x8 byte matrix whose row r is word r of each 64-bit half, transposed in
// place in both halves at once by exchanges of bytes, then of byte pairs, then
// of quadruples.
VORN_ALWAYS_INLINE void transpose_bytes(Reg (&rows)[8]) {
  uint8x16_t a[8];
  for (int r = 0; r < 8; r += 2) {
    const uint8x16_t even = vreinterpretq_u8_u64(rows[r]);
    const uint8x16_t odd = vreinterpretq_u8_u64(rows[r + 1]);
    a[r] = vtrn1q_u8(even, odd);
    a[r + 1] = vtrn2q_u8(even, odd);
  }
  uint16x8_t b[8];
  for (int r : {0, 1, 4, 5}) {
    const uint16x8_t low = vreinterpretq_u16_u8(a[r]);
    const uint16x8_t high = vreinterpretq_u16_u8(a[r + 2]);
    b[r] = vtrn1q_u16(low, high);
    b[r + 2] = vtrn2q_u16(low, high);
  }
  for (int r = 0; r < 4; ++r) {
    const uint32x4_t low = vreinterpretq_u32_u16(b[r]);
    const uint32x4_t high = vreinterpretq_u32_u16(b[r + 4]);
    rows[r] = vreinterpretq_u64_u32(vtrn1q_u32(low, high));
    rows[r + 4] = vreinterpretq_u64_u32(vtrn2q_u32(low, high));
  }
}

// The four limb sums of a lane's dot product recombined into its value mod 2^64.
std::uint64_t combine_limbs(std::int64_t s0, std::int64_t s1, std::int64_t s2, std::int64_t s3) {
  return static_cast<std::uint64_t>(s0) + (static_cast<std::uint64_t>(s1) << 16) +
         (static_cast<std::uint64_t>(s2) << 32) + (static_cast<std::uint64_t>(s3) << 48);
}

// Where the weights of the 8-byte group g of a chunk start: see kWeightLimbs.
constexpr std::size_t weight_group_slot(std::size_t g) {
  return g % 2 == 0 ? 4 * g : 32 + 4 * g - 4;
}

static_assert(weight_slot_position(weight_group_slot(0)) == 0);
static_assert(weight_slot_position(weight_group_slot(5)) == 40);
static_assert(weight_slot_position(weight_group_slot(7)) == 56);

struct NeonLanes {
  using Reg = uint64x2_t;
  static constexpr std::size_t kLanes = 2;

  static Reg zero() { return vdupq_n_u64(0); }
  static Reg xor2(Reg a, Reg b) { return veorq_u64(a, b); }
  static Reg xor3(Reg a, Reg b, Reg c) { return veorq_u64(veorq_u64(a, b), c); }
  static Reg and2(Reg a, Reg b) { return vandq_u64(a, b); }
  // Where a and b differ, c decides.
  static Reg maj(Reg a, Reg b, Reg c) { return vbslq_u64(veorq_u64(a, b), c, a); }
  static Reg xor_and(Reg a, Reg b, Reg c) { return vandq_u64(veorq_u64(a, b), c); }

  // Multiplying by all ones without carries XORs every bit into all those above it.
  static Reg prefix_xor(Reg u) {
    const poly64_t ones = static_cast<poly64_t>(~std::uint64_t{0});
    const poly128_t low = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(u, 0)), ones);
    const poly128_t high = vmull_high_p64(vreinterpretq_p64_u64(u), vdupq_n_p64(ones));
    return vzip1q_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high));
  }

  static Reg spread_top(Reg l) {
    return vreinterpretq_u64_s64(vshrq_n_s64(vreinterpretq_s64_u64(l), 63));
  }

  // A lane's parity is the top bit of the XOR of its chunks' prefix XORs.
  static Reg add_parity(Reg parity, Reg, Reg prefix) { return xor2(parity, prefix); }

  static void end_bits(std::uint64_t h, Reg (&ends)[8]) {
    for (unsigned j = 0; j < 8; ++j) ends[j] = vdupq_n_u64(0 - ((h >> j) & 1));
  }

  // The second lane starts with the first lane's start and parity.
  static Reg lane_starts(Reg parity, Reg& end) {
    const Reg odd = spread_top(parity);
    const Reg start = xor2(end, vextq_u64(zero(), odd, 1));
    const Reg after = xor2(start, odd);
    end = vdupq_laneq_u64(after, 1);
    return start;
  }

  static void load_planes(const std::uint8_t* block, std::size_t n, std::size_t lane_bytes,
                          std::size_t chunk, Reg (&planes)[8]) {
    Chunk chunks[kLanes];
    for (std::size_t q = 0; q < kLanes; ++q) {
      const std::size_t offset = q * lane_bytes + chunk * kChunkBytes;
      chunks[q] = offset < n ? load_chunk(block + offset, n - offset) : Chunk{};
    }
    for (int p = 0; p < kChunkParts; ++p) {
      const Reg first = vreinterpretq_u64_u8(chunks[0].part[p]);
      const Reg second = vreinterpretq_u64_u8(chunks[1].part[p]);
      planes[2 * p] = transpose_bits(vzip1q_u64(first, second));
      planes[2 * p + 1] = transpose_bits(vzip2q_u64(first, second));
    }
    transpose_bytes(planes);
  }

  static void store_bytes(const Reg (&planes)[8], std::uint8_t* out, std::size_t lane_bytes,
                          std::size_t chunk) {
    Reg groups[8];
    for (int j = 0; j < 8; ++j) groups[j] = planes[j];
    transpose_bytes(groups);
    for (Reg& group : groups) group = transpose_bits(group);
    std::uint8_t* first = out + chunk * kChunkBytes;
    std::uint8_t* second = first + lane_bytes;
    for (int g = 0; g < 8; g += 2) {
      vst1q_u8(first + 8 * g, vreinterpretq_u8_u64(vzip1q_u64(groups[g], groups[g + 1])));
      vst1q_u8(second + 8 * g, vreinterpretq_u8_u64(vzip2q_u64(groups[g], groups[g + 1])));
    }
  }

  static std::uint64_t lane_dot(const std::uint8_t* data, const std::uint8_t* y,
                                std::size_t lane_bytes, std::size_t len) {
    const std::size_t first = kLaneBytes - lane_bytes;
    int32x4_t sum[4] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
    for (std::size_t k = 0; k < len; k += kChunkBytes) {
      const Chunk b = load_chunk(data + k, len - k);
      for (int p = 0; p < kChunkParts; ++p) {
        const uint8x16_t yk = vld1q_u8(y + k + 16 * p);
        // e = b - 2 y, for the two 8-byte groups of the part.
        const int16x8_t e[2] = {
            vreinterpretq_s16_u16(
                vsubq_u16(vmovl_u8(vget_low_u8(b.part[p])), vshll_n_u8(vget_low_u8(yk), 1))),
            vreinterpretq_s16_u16(vsubq_u16(vmovl_high_u8(b.part[p]), vshll_high_n_u8(yk, 1))),
        };
        for (int g = 0; g < 2; ++g) {
          const std::size_t slot = first + k + weight_group_slot(2 * p + g);
          for (int limb = 0; limb < 4; ++limb) {
            const int16x8_t w = vld1q_s16(kWeightLimbs.limb[limb] + slot);
            sum[limb] = vmlal_s16(sum[limb], vget_low_s16(e[g]), vget_low_s16(w));
            sum[limb] = vmlal_high_s16(sum[limb], e[g], w);
          }
        }
      }
    }
    // The lower limbs need their exact sums; the upper ones only theirs mod 2^32.
    return combine_limbs(vaddlvq_s32(sum[0]), vaddlvq_s32(sum[1]),
                         static_cast<std::uint32_t>(vaddvq_s32(sum[2])),
                         static_cast<std::uint32_t>(vaddvq_s32(sum[3])));
  }
};

}  // namespace

std::uint64_t hash64_update_neon(std::uint64_t h, const void* data, std::size_t n) {
  if (n < kShortInput) return hash64_update_bytewise(h, data, n);
  return hash_update_planes<NeonLanes>(h, static_cast<const std::uint8_t*>(data), n);
}

}  // namespace vorn::checksum_detail
