// Where streaming stores start to pay for the producer's copy into a slot.
//
// plain/BYTES and streaming/BYTES copy a frame from a private buffer into the
// next slot of a three-slot ring in a shared mapping, as a producer does, one
// frame per iteration. The size at which streaming/BYTES first beats
// plain/BYTES is the crossover that region/payload_copy.h names.
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "region/payload_copy.h"
#include "rounds.h"

namespace {

constexpr int kSlots = 3;

struct SharedRing {
  explicit SharedRing(std::size_t frame_bytes)
      : stride((frame_bytes + 4095) / 4096 * 4096), source(frame_bytes, 0x5A) {
    bytes = static_cast<std::uint8_t*>(
        mmap(nullptr, stride * kSlots, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // Offsets like a slot's payload after its 64-byte header and a record head.
    if (bytes != MAP_FAILED) bytes += 88;
  }
  ~SharedRing() {
    if (bytes != MAP_FAILED) munmap(bytes - 88, stride * kSlots);
  }
  SharedRing(const SharedRing&) = delete;
  SharedRing& operator=(const SharedRing&) = delete;

  std::size_t stride;
  std::vector<std::uint8_t> source;
  std::uint8_t* bytes;
};

template <void (*Copy)(void*, const void*, std::size_t)>
void copy_into_ring(benchmark::State& state) {
  const auto frame_bytes = static_cast<std::size_t>(state.range(0));
  SharedRing ring(frame_bytes + 88);
  if (ring.bytes == MAP_FAILED) return state.SkipWithError("mmap failed");
  std::size_t slot = 0;
  for (auto _ : state) {
    Copy(ring.bytes + slot * ring.stride, ring.source.data(), frame_bytes);
    benchmark::ClobberMemory();
    slot = (slot + 1) % kSlots;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame_bytes));
}

void frame_sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t bytes = 64 << 10; bytes <= 16 << 20; bytes *= 2) benchmark->Arg(bytes);
  benchmark->Arg(6 << 20);
  benchmark->UseRealTime();
}

BENCHMARK(copy_into_ring<vorn::copy_plain>)->Name("plain")->Apply(frame_sizes);
BENCHMARK(copy_into_ring<vorn::copy_streaming>)->Name("streaming")->Apply(frame_sizes);

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_in_rounds(argc, argv); }
