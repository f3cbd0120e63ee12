// The producer's copy of a stream's bytes into a frame slot.
//
// A large frame is written once and not read again by the producer, and the
// slot it lands in was last written a whole ring ago, so its lines are rarely
// in this core's cache. An ordinary store first reads each line it writes
// (read for ownership); a non-temporal store writes whole lines without
// reading them, which moves about half the memory traffic of a plain copy
// once the frame is too big for the cache to absorb. Below the crossover the
// plain copy wins: its lines stay cached for the checksum pass and for
// readers on the same socket.
#pragma once

#include <cstddef>

namespace vorn {

// Frames from this size up are copied with non-temporal stores where the
// target has them (x86-64); bench/cpp/copy_bench.cpp measures the crossover.
// 1 MiB is a first estimate, not yet measured on an idle machine: on a busy
// one the two copies took the same CPU time at 1 MiB, and their wall times
// at larger sizes moved with the load more than with the copy.
inline constexpr std::size_t kStreamingCopyMinBytes = std::size_t{1} << 20;

// Copies n bytes; the stores are visible to other threads' acquire loads after
// a later release, as a memcpy's are (the streaming path ends with a store
// fence).
void copy_payload(void* target, const void* source, std::size_t n);

// The two copies, for the benchmark that places the crossover.
void copy_plain(void* target, const void* source, std::size_t n);
void copy_streaming(void* target, const void* source, std::size_t n);

}  // namespace vorn
