// The 64-bit hash H of frame payloads and of the stream directory, and the
// 32-bit payload checksum folded from it.
//
// H is FNV-1a with the FNV 64-bit prime and a start value of its own:
//   h = 0x14650FB0739D0383; for each byte b: h = (h ^ b) * 0x100000001B3.
// The value is part of the region format: every implementation below must give
// bit-identical results.
//
// The byte loop is bound by the latency of one multiply per byte. The fast
// kernels split the hash into the chain of its low bytes, which they compute
// bit plane by bit plane, and a dot product with constant powers of the prime
// (see checksum_kernels.h). The kernel is chosen once, on first use: AVX-512 or
// AVX2 on x86-64, NEON with PMULL on aarch64, if the CPU has them, else the
// byte loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr std::uint64_t kHashSeed = 0x14650FB0739D0383ULL;
inline constexpr std::uint64_t kHashPrime = 0x100000001B3ULL;

// Continues H over n more bytes from state h, so a payload may be hashed in
// pieces: hash64_update(hash64_update(kHashSeed, a, n), b, m) equals H(a ++ b).
std::uint64_t hash64_update(std::uint64_t h, const void* data, std::size_t n);

inline std::uint64_t hash64(const void* data, std::size_t n) {
  return hash64_update(kHashSeed, data, n);
}

inline std::uint32_t fold_checksum(std::uint64_t h) {
  return static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(h >> 32);
}

inline std::uint32_t payload_checksum(const void* data, std::size_t n) {
  return fold_checksum(hash64(data, n));
}

// The plain byte-at-a-time definition: the oracle the fast paths are tested
// against.
std::uint64_t hash64_update_bytewise(std::uint64_t h, const void* data, std::size_t n);

// The implementations of hash64_update, so that tests and benchmarks can run
// each one on this machine, not only the one the dispatcher picks. portable is
// the parallel form in plain C++, whose plane logic the vector kernels share;
// without vector units it is no faster than the byte loop.
enum class HashKernel { bytewise, portable, avx2, avx512, neon };

inline constexpr HashKernel kAllHashKernels[] = {HashKernel::bytewise, HashKernel::portable,
                                                 HashKernel::avx2, HashKernel::avx512,
                                                 HashKernel::neon};

// Whether this CPU can run the kernel; bytewise and portable always can.
bool hash_kernel_available(HashKernel kernel);

// hash64_update computed by the given kernel. A kernel this CPU cannot run is
// replaced by the byte loop, so a call never faults on an illegal instruction.
std::uint64_t hash64_update_with(HashKernel kernel, std::uint64_t h, const void* data,
                                 std::size_t n);

const char* hash_kernel_name(HashKernel kernel);

// The kernel behind hash64_update in this process.
HashKernel active_hash_kernel();
const char* active_hash_kernel_name();

}  // namespace vorn
