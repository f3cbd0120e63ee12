// The parallel form of H (see checksum_kernels.h), written once for every
// kernel: the bit-plane computation of the low-byte chain and the loop that
// feeds it and the dot product.
//
// The input is cut into blocks of V::kLanes lanes of up to kLaneBytes
// contiguous bytes each. A 64-bit lane of a register holds one chunk of one
// lane: bit i is byte i of the chunk. Plane j of the whole block is then up to
// kChunksPerLane registers, and a plane is computed lane-parallel: a prefix XOR
// inside each chunk, the parity carried from chunk to chunk inside each lane,
// and last the bit each lane starts with, which only the lanes before it decide.
// A block has as few chunks per lane as its bytes allow, so a short input
// spends its time on lanes side by side rather than chunks one after another.
//
// Each block is handled by code made for its number of chunks, which keeps
// its planes and carries in registers. Its dot product then runs over spans of
// kLaneBytes contiguous bytes, each summed in one pass and reduced once.
//
// A kernel supplies the lane set V:
//   Reg, kLanes                     a register of kLanes 64-bit lanes
//   zero, xor2, xor3, and2, maj,    bitwise operations (maj: majority of three,
//   xor_and                         xor_and(a, b, c) = (a ^ b) & c)
//   prefix_xor(u)                   per lane, bit i = XOR of bits 0..i of u
//   spread_top(l)                   per lane, all ones if bit 63 of l is set
//   add_parity(parity, flips, prefix)
//                                   each lane's parity after one more chunk, given
//                                   the chunk's flips and their prefix XOR; the
//                                   parity is in a form of the kernel's choosing,
//                                   zero for none
//   end_bits(h, ends)               ends[j] an end (below) that holds bit j of h
//   lane_starts(parity, end)        per lane, all ones if the lane starts with a 1
//                                   bit, given each lane's parity and the bit the
//                                   block starts with, held by end; leaves in end
//                                   the bit after the block
//   load_planes(block, n, lane_bytes, chunk, planes)
//                                   the 8 bit planes of chunk `chunk` of every lane,
//                                   zero past n
// and for hash_update_planes
//   store_bytes(planes, out, lane_bytes, chunk)
//                                   the inverse: bytes of that chunk of every lane
//   lane_dot(data, y, lane_bytes, len)
//                                   sum over k < len of (data[k] - 2 y[k]) P^(lane_bytes-k),
//                                   lane_bytes a multiple of 64, reading no data
//                                   past len
// or for hash_update_row
//   row_dot(block, n, planes)       the same for the n bytes of a block of one chunk
//                                   per lane, lane_bytes = n rounded up to a chunk,
//                                   y given by its planes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "checksum/kernels.h"

namespace vorn::checksum_detail {

// The carries of l = x * 0xB3 mod 256 computed bit-sliced, where x = l_prev ^ b.
// 0xB3 has bits 0, 1, 4, 5 and 7 set, so column j of the product adds x_j,
// x_{j-1}, x_{j-4}, x_{j-5}, x_{j-7} and the carries into it. Full adders
// (sum: XOR of three, carry: majority) reduce each column; plane j needs the
// column's bits other than x_j itself, and the carries out of column j can only
// be formed once x_j is known.
template <class V>
struct ColumnState {
  using Reg = typename V::Reg;
  Reg x[7];
  Reg c2, c3, c4, g4, c5a, c5b, g5, c6a, c6b, c6c, t1, t2, c7a, c7b, c7c;
};

// The bits that flip plane j of l from one byte to the next: b_j XOR the
// column's sum without x_j.
template <int J, class V>
typename V::Reg column_input(ColumnState<V>& s, typename V::Reg b) {
  if constexpr (J == 0) {
    return b;
  } else if constexpr (J == 1) {
    return V::xor2(b, s.x[0]);
  } else if constexpr (J == 2) {
    return V::xor3(b, s.x[1], s.c2);
  } else if constexpr (J == 3) {
    return V::xor3(b, s.x[2], s.c3);
  } else if constexpr (J == 4) {
    s.g4 = V::xor3(s.x[3], s.x[0], s.c4);
    s.c5a = V::maj(s.x[3], s.x[0], s.c4);
    return V::xor2(b, s.g4);
  } else if constexpr (J == 5) {
    const typename V::Reg partial = V::xor3(s.x[4], s.x[1], s.x[0]);
    s.c6a = V::maj(s.x[4], s.x[1], s.x[0]);
    s.g5 = V::xor3(s.c5a, s.c5b, partial);
    s.c6b = V::maj(s.c5a, s.c5b, partial);
    return V::xor2(b, s.g5);
  } else if constexpr (J == 6) {
    s.t1 = V::xor3(s.x[5], s.x[2], s.x[1]);
    s.c7a = V::maj(s.x[5], s.x[2], s.x[1]);
    s.t2 = V::xor3(s.c6a, s.c6b, s.c6c);
    s.c7b = V::maj(s.c6a, s.c6b, s.c6c);
    return V::xor3(b, s.t1, s.t2);
  } else {
    const typename V::Reg terms = V::xor3(b, s.x[6], s.x[3]);
    const typename V::Reg more = V::xor3(s.x[2], s.x[0], s.c7a);
    return V::xor2(V::xor3(terms, more, s.c7b), s.c7c);
  }
}

// Records x_j and the carries out of column j that need it.
template <int J, class V>
void column_output(ColumnState<V>& s, typename V::Reg x) {
  s.x[J] = x;
  if constexpr (J == 1) {
    s.c2 = V::and2(s.x[0], x);
  } else if constexpr (J == 2) {
    s.c3 = V::maj(s.x[1], x, s.c2);
  } else if constexpr (J == 3) {
    s.c4 = V::maj(s.x[2], x, s.c3);
  } else if constexpr (J == 4) {
    s.c5b = V::and2(s.g4, x);
  } else if constexpr (J == 5) {
    s.c6c = V::and2(s.g5, x);
  } else if constexpr (J == 6) {
    s.c7c = V::maj(s.t1, s.t2, x);
  }
}

// Plane J of the low bytes over kChunks chunks of every lane. Replaces plane J
// of the data b in planes by plane J of y = l_prev & b, which is all that is
// left to do with it. end carries the block's first and last bit J as
// described for lane_starts.
template <int J, std::size_t kChunks, class V>
void bit_plane(typename V::Reg (&planes)[kChunks][8], ColumnState<V> (&columns)[kChunks],
               typename V::Reg& end) {
  using Reg = typename V::Reg;
  // First every lane as if it started with a 0 bit; a lane that starts with a
  // 1 has every bit of the plane flipped, l_prev included. Inside a chunk,
  // l_prev is the prefix XOR without the bit's own flip, and the parity of the
  // chunks before carries in.
  Reg l_prev[kChunks];
  Reg before = V::zero();
  Reg parity = V::zero();
  for (std::size_t c = 0; c < kChunks; ++c) {
    const Reg flips = column_input<J, V>(columns[c], planes[c][J]);
    const Reg prefix = V::prefix_xor(flips);
    l_prev[c] = V::xor3(prefix, flips, before);
    before = V::xor2(before, V::spread_top(prefix));
    parity = V::add_parity(parity, flips, prefix);
  }
  const Reg start = V::lane_starts(parity, end);
  for (std::size_t c = 0; c < kChunks; ++c) {
    const Reg b = planes[c][J];
    if constexpr (J < 7) column_output<J, V>(columns[c], V::xor3(l_prev[c], start, b));
    planes[c][J] = V::xor_and(l_prev[c], start, b);
  }
}

// All eight planes, one after the other.
template <std::size_t kChunks, class V>
void low_byte_planes(typename V::Reg (&planes)[kChunks][8], typename V::Reg (&ends)[8]) {
  ColumnState<V> columns[kChunks];
  bit_plane<0, kChunks, V>(planes, columns, ends[0]);
  bit_plane<1, kChunks, V>(planes, columns, ends[1]);
  bit_plane<2, kChunks, V>(planes, columns, ends[2]);
  bit_plane<3, kChunks, V>(planes, columns, ends[3]);
  bit_plane<4, kChunks, V>(planes, columns, ends[4]);
  bit_plane<5, kChunks, V>(planes, columns, ends[5]);
  bit_plane<6, kChunks, V>(planes, columns, ends[6]);
  bit_plane<7, kChunks, V>(planes, columns, ends[7]);
}

// h continued over n bytes whose dot product, weighed as if the last chunk were
// whole, is sum.
inline std::uint64_t continue_hash(std::uint64_t h, std::size_t n, std::uint64_t sum) {
  return kPrimePowers.value[n] * h + sum * kInversePrimePowers.value[whole_chunks(n) - n];
}

// h continued over the n bytes at block, with lanes of kChunks chunks.
template <std::size_t kChunks, class V>
VORN_ALWAYS_INLINE std::uint64_t add_block(std::uint64_t h, const std::uint8_t* block,
                                           std::size_t n, typename V::Reg (&ends)[8]) {
  constexpr std::size_t kLaneLength = kChunks * kChunkBytes;
  typename V::Reg planes[kChunks][8];
  alignas(64) std::uint8_t y_bytes[V::kLanes * kLaneLength];
  for (std::size_t c = 0; c < kChunks; ++c) {
    V::load_planes(block, n, kLaneLength, c, planes[c]);
  }
  low_byte_planes<kChunks, V>(planes, ends);
  for (std::size_t c = 0; c < kChunks; ++c) {
    V::store_bytes(planes[c], y_bytes, kLaneLength, c);
  }
  for (std::size_t at = 0; at < n; at += kLaneBytes) {
    const std::size_t span = n - at < kLaneBytes ? n - at : kLaneBytes;
    h = continue_hash(h, span, V::lane_dot(block + at, y_bytes + at, whole_chunks(span), span));
  }
  return h;
}

// add_block kept out of line, so that each block size has the registers to
// itself rather than sharing them with the loop around it.
template <std::size_t kChunks, class V>
VORN_NOINLINE std::uint64_t add_block_apart(std::uint64_t h, const std::uint8_t* block,
                                            std::size_t n, typename V::Reg (&ends)[8]) {
  return add_block<kChunks, V>(h, block, n, ends);
}

// add_block_apart for each number of chunks per lane, 1 to kChunksPerLane.
template <class V, std::size_t... kCounts>
constexpr auto block_adders(std::index_sequence<kCounts...>) {
  return std::array{&add_block_apart<kCounts + 1, V>...};
}

// H continued from h over n <= V::kLanes * kChunkBytes bytes, one block of one
// chunk per lane, without leaving registers: for a lane set small enough that
// the ends, the planes and y all fit in them.
template <class V>
std::uint64_t hash_update_row(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  typename V::Reg ends[8];
  V::end_bits(h, ends);
  typename V::Reg planes[1][8];
  V::load_planes(p, n, kChunkBytes, 0, planes[0]);
  low_byte_planes<1, V>(planes, ends);
  return continue_hash(h, n, V::row_dot(p, n, planes[0]));
}

// H continued from h over n bytes, block by block.
template <class V>
std::uint64_t hash_update_planes(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  constexpr std::size_t kBlockBytes = V::kLanes * kLaneBytes;
  constexpr std::size_t kRowBytes = V::kLanes * kChunkBytes;
  constexpr auto kAdders = block_adders<V>(std::make_index_sequence<kChunksPerLane>{});
  // The low byte is carried from block to block by the planes themselves, so
  // that the next block's planes need not wait for this block's dot product.
  typename V::Reg ends[8];
  V::end_bits(h, ends);
  while (n > 0) {
    const std::size_t bytes = n < kBlockBytes ? n : kBlockBytes;
    const std::size_t chunks = (bytes + kRowBytes - 1) / kRowBytes;
    h = kAdders[chunks - 1](h, p, bytes, ends);
    p += bytes;
    n -= bytes;
  }
  return h;
}

}  // namespace vorn::checksum_detail
