// The kernel for AVX2: four lanes, one chunk of each per register.
//
// Bytes become bit planes by three transposes, each its own inverse, so planes
// become bytes by the same three in reverse order: the 8x8 bits inside each
// 64-bit word, the 8x8 bytes of a chunk's eight words, and the 4x4 words of four
// chunks. The bit each lane starts with is found inside the register, by a
// shift within each 128-bit half and a move of the lower half's total into the
// upper one. The dot product multiplies 16-bit differences with 16-bit limbs
// of the weights.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "checksum/kernels.h"
#include "checksum/planes.h"

namespace vorn::checksum_detail {
namespace {

// Below this many bytes the byte loop is faster than setting up a block.
constexpr std::size_t kShortInput = 128;

using Reg = __m256i;

Reg exchange_bits(Reg x, int shift, long long mask) {
  const Reg t =
      _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, shift)), _mm256_set1_epi64x(mask));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, shift)));
}

// In each word, byte r = row r and bit c = column c of an 8x8 bit matrix.
Reg transpose_bits(Reg x) {
  x = exchange_bits(x, 7, 0x00AA00AA00AA00AALL);
  x = exchange_bits(x, 14, 0x0000CCCC0000CCCCLL);
  return exchange_bits(x, 28, 0x00000000F0F0F0F0LL);
}

// The 8x8 byte matrix whose rows are the words of low (rows 0-3) and high
// (rows 4-7), transposed in place.
void transpose_bytes(Reg& low, Reg& high) {
  // Each 16-bit unit c of a 128-bit half: column c of its two rows.
  const Reg pair_rows = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8,
                                         1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const Reg a = _mm256_shuffle_epi8(low, pair_rows);
  const Reg b = _mm256_shuffle_epi8(high, pair_rows);
  // Per 128-bit half, for columns 0-3 (then 4-7): rows 0-1 or 2-3 next to rows
  // 4-5 or 6-7, one column per 32-bit unit.
  const Reg first = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(a, b), 0xD8);
  const Reg second = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(a, b), 0xD8);
  const Reg gather = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                      9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  low = _mm256_shuffle_epi8(first, gather);
  high = _mm256_shuffle_epi8(second, gather);
}

// Word i of rows[r] and word r of rows[i] exchanged.
void transpose_words(Reg (&rows)[4]) {
  const Reg t0 = _mm256_unpacklo_epi64(rows[0], rows[1]);
  const Reg t1 = _mm256_unpackhi_epi64(rows[0], rows[1]);
  const Reg t2 = _mm256_unpacklo_epi64(rows[2], rows[3]);
  const Reg t3 = _mm256_unpackhi_epi64(rows[2], rows[3]);
  rows[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
  rows[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
  rows[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
  rows[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// The four limb sums of a lane's dot product recombined into its value mod 2^64.
std::uint64_t combine_limbs(std::int64_t s0, std::int64_t s1, std::int64_t s2, std::int64_t s3) {
  return static_cast<std::uint64_t>(s0) + (static_cast<std::uint64_t>(s1) << 16) +
         (static_cast<std::uint64_t>(s2) << 32) + (static_cast<std::uint64_t>(s3) << 48);
}

// A chunk of which only avail bytes may be read; the rest reads as zero.
struct Chunk {
  Reg low, high;
};

Chunk load_chunk(const std::uint8_t* p, std::size_t avail) {
  if (avail >= kChunkBytes) {
    return {_mm256_loadu_si256(reinterpret_cast<const Reg*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const Reg*>(p + 32))};
  }
  alignas(32) std::uint8_t copy[kChunkBytes] = {};
  std::memcpy(copy, p, avail);
  return {_mm256_load_si256(reinterpret_cast<const Reg*>(copy)),
          _mm256_load_si256(reinterpret_cast<const Reg*>(copy + 32))};
}

struct Avx2Lanes {
  using Reg = __m256i;
  static constexpr std::size_t kLanes = 4;

  static Reg zero() { return _mm256_setzero_si256(); }
  static Reg xor2(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
  static Reg xor3(Reg a, Reg b, Reg c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
  static Reg and2(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg maj(Reg a, Reg b, Reg c) {
    return _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)));
  }
  static Reg xor_and(Reg a, Reg b, Reg c) { return _mm256_and_si256(_mm256_xor_si256(a, b), c); }

  static Reg prefix_xor(Reg u) {
    u = _mm256_xor_si256(u, _mm256_slli_epi64(u, 1));
    u = _mm256_xor_si256(u, _mm256_slli_epi64(u, 2));
    u = _mm256_xor_si256(u, _mm256_slli_epi64(u, 4));
    u = _mm256_xor_si256(u, _mm256_slli_epi64(u, 8));
    u = _mm256_xor_si256(u, _mm256_slli_epi64(u, 16));
    return _mm256_xor_si256(u, _mm256_slli_epi64(u, 32));
  }

  static Reg spread_top(Reg l) { return _mm256_cmpgt_epi64(zero(), l); }

  // A lane's parity is the top bit of the XOR of its chunks' prefix XORs.
  static Reg add_parity(Reg parity, Reg, Reg prefix) { return xor2(parity, prefix); }

  static void end_bits(std::uint64_t h, Reg (&ends)[8]) {
    for (unsigned j = 0; j < 8; ++j) {
      ends[j] = _mm256_set1_epi64x(-static_cast<long long>((h >> j) & 1));
    }
  }

  // Lane q starts with the XOR of the block's first bit, which end holds in
  // every lane, and the parities of the lanes before it: the one before inside
  // its 128-bit half, and for the upper half both lanes of the lower one.
  static Reg lane_starts(Reg parity, Reg& end) {
    const Reg odd = _mm256_srai_epi32(_mm256_shuffle_epi32(parity, 0xF5), 31);
    const Reg before_in_half = _mm256_bslli_epi128(odd, 8);
    const Reg half_totals = xor2(odd, before_in_half);
    const Reg lower_total = _mm256_unpackhi_epi64(half_totals, half_totals);
    const Reg before_half = _mm256_permute2x128_si256(lower_total, lower_total, 0x08);
    const Reg start = xor3(end, before_in_half, before_half);
    end = _mm256_permute4x64_epi64(xor2(start, odd), 0xFF);
    return start;
  }

  static void load_planes(const std::uint8_t* block, std::size_t n, std::size_t lane_bytes,
                          std::size_t chunk, Reg (&planes)[8]) {
    Reg low[4], high[4];
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t offset = q * lane_bytes + chunk * kChunkBytes;
      Chunk c{zero(), zero()};
      if (offset < n) c = load_chunk(block + offset, n - offset);
      low[q] = transpose_bits(c.low);
      high[q] = transpose_bits(c.high);
      transpose_bytes(low[q], high[q]);
    }
    transpose_words(low);
    transpose_words(high);
    for (int j = 0; j < 4; ++j) {
      planes[j] = low[j];
      planes[4 + j] = high[j];
    }
  }

  static void store_bytes(const Reg (&planes)[8], std::uint8_t* out, std::size_t lane_bytes,
                          std::size_t chunk) {
    Reg low[4] = {planes[0], planes[1], planes[2], planes[3]};
    Reg high[4] = {planes[4], planes[5], planes[6], planes[7]};
    transpose_words(low);
    transpose_words(high);
    for (std::size_t q = 0; q < 4; ++q) {
      transpose_bytes(low[q], high[q]);
      std::uint8_t* to = out + q * lane_bytes + chunk * kChunkBytes;
      _mm256_store_si256(reinterpret_cast<Reg*>(to), transpose_bits(low[q]));
      _mm256_store_si256(reinterpret_cast<Reg*>(to + 32), transpose_bits(high[q]));
    }
  }

  static std::uint64_t lane_dot(const std::uint8_t* data, const std::uint8_t* y,
                                std::size_t lane_bytes, std::size_t len) {
    const std::size_t first = kLaneBytes - lane_bytes;
    const Reg plus_one_minus_two = _mm256_set1_epi16(static_cast<short>(0xFE01));
    const Reg byte_index =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    // Where the weight slots of each 16 differences start: see kWeightLimbs.
    constexpr std::size_t kSlots[2][2] = {{0, 32}, {16, 48}};
    Reg sum[4] = {zero(), zero(), zero(), zero()};
    for (std::size_t k = 0; k < len; k += kChunkBytes) {
      const Chunk b = load_chunk(data + k, len - k);
      const Reg bk[2] = {b.low, b.high};
      Reg yk[2] = {_mm256_load_si256(reinterpret_cast<const Reg*>(y + k)),
                   _mm256_load_si256(reinterpret_cast<const Reg*>(y + k + 32))};
      if (len - k < kChunkBytes) {
        const Reg avail = _mm256_set1_epi8(static_cast<char>(len - k));
        yk[0] = _mm256_and_si256(yk[0], _mm256_cmpgt_epi8(avail, byte_index));
        yk[1] = _mm256_and_si256(
            yk[1], _mm256_cmpgt_epi8(avail, _mm256_add_epi8(byte_index, _mm256_set1_epi8(32))));
      }
      for (int half = 0; half < 2; ++half) {
        const Reg e_low =
            _mm256_maddubs_epi16(_mm256_unpacklo_epi8(bk[half], yk[half]), plus_one_minus_two);
        const Reg e_high =
            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(bk[half], yk[half]), plus_one_minus_two);
        for (int limb = 0; limb < 4; ++limb) {
          const std::int16_t* w = kWeightLimbs.limb[limb] + first + k;
          const Reg w_low = _mm256_load_si256(reinterpret_cast<const Reg*>(w + kSlots[half][0]));
          const Reg w_high = _mm256_load_si256(reinterpret_cast<const Reg*>(w + kSlots[half][1]));
          sum[limb] = _mm256_add_epi32(
              sum[limb],
              _mm256_add_epi32(_mm256_madd_epi16(e_low, w_low), _mm256_madd_epi16(e_high, w_high)));
        }
      }
    }
    return combine_limbs(widened_total(sum[0]), widened_total(sum[1]), wrapped_total(sum[2]),
                         wrapped_total(sum[3]));
  }

  // The exact sum of eight 32-bit lanes; the upper limbs only need theirs
  // modulo 2^32.
  static std::int64_t widened_total(Reg sums) {
    const Reg wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(sums)),
                                      _mm256_cvtepi32_epi64(_mm256_extracti128_si256(sums, 1)));
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<Reg*>(lanes), wide);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }

  static std::int64_t wrapped_total(Reg sums) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<Reg*>(lanes), sums);
    std::uint32_t total = 0;
    for (std::uint32_t lane : lanes) total += lane;
    return total;
  }
};

}  // namespace

std::uint64_t hash64_update_avx2(std::uint64_t h, const void* data, std::size_t n) {
  if (n < kShortInput) return hash64_update_bytewise(h, data, n);
  return hash_update_planes<Avx2Lanes>(h, static_cast<const std::uint8_t*>(data), n);
}

}  // namespace vorn::checksum_detail
