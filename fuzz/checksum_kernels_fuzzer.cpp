// Every checksum kernel this CPU can run against the byte loop, on the
// input's bytes from a chosen offset, continuing from a chosen state: a kernel
// that differs by one bit stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "checksum/checksum.h"

namespace {

// The first bytes of an input choose the state and how far in the hashed
// bytes start, so that every alignment and every low byte of the state come up.
constexpr std::size_t kChoiceBytes = sizeof(std::uint64_t) + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kChoiceBytes) return 0;
  std::uint64_t state;
  std::memcpy(&state, data, sizeof state);
  const std::size_t skip = data[sizeof state] % 64;
  if (size - kChoiceBytes < skip) return 0;
  const std::uint8_t* bytes = data + kChoiceBytes + skip;
  const std::size_t n = size - kChoiceBytes - skip;
  const std::uint64_t expected = vorn::hash64_update_bytewise(state, bytes, n);
  for (vorn::HashKernel kernel : vorn::kAllHashKernels) {
    if (!vorn::hash_kernel_available(kernel)) continue;
    if (vorn::hash64_update_with(kernel, state, bytes, n) != expected) std::abort();
  }
  return 0;
}
