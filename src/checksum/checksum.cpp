// The byte loop and the choice of kernel by what the CPU reports.
#include "checksum/checksum.h"

#include "checksum/kernels.h"

#if defined(VORN_CHECKSUM_X86_KERNELS) && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#elif defined(VORN_CHECKSUM_X86_KERNELS)
#include <cpuid.h>
#endif
#if defined(VORN_CHECKSUM_NEON_KERNEL)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace vorn {
namespace {

using UpdateFn = std::uint64_t (*)(std::uint64_t, const void*, std::size_t);

#if defined(VORN_CHECKSUM_X86_KERNELS)

// The CPUID bits, and XCR0 for the register state the system saves on a
// context switch, read directly: MSVC has no __builtin_cpu_supports, and the
// table that builtin reads (__cpu_model) lives in libgcc or compiler-rt, which
// a module built by zig, whose runtime lacks it, cannot link.
struct CpuidLeaf {
  explicit CpuidLeaf(unsigned leaf, unsigned subleaf = 0) {
#if defined(_MSC_VER) && !defined(__clang__)
    int words[4];
    __cpuidex(words, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(words[i]);
#else
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
  }
  bool ebx(int bit) const { return (regs[1] >> bit) & 1U; }
  bool ecx(int bit) const { return (regs[2] >> bit) & 1U; }
  unsigned regs[4];
};

unsigned long long xcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  unsigned low = 0;
  unsigned high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
#endif
}

bool os_saves(unsigned long long state_bits) {
  const CpuidLeaf basic(1);
  return basic.ecx(27) && (xcr0() & state_bits) == state_bits;  // OSXSAVE
}

constexpr unsigned long long kYmmState = 0x6;   // SSE and AVX state
constexpr unsigned long long kZmmState = 0xE6;  // and opmask, ZMM0-15 high halves, ZMM16-31

bool cpu_has_avx2() {
  if (CpuidLeaf(0).regs[0] < 7 || !os_saves(kYmmState)) return false;
  const CpuidLeaf basic(1);
  const CpuidLeaf extended(7);
  return basic.ecx(28) && basic.ecx(1) && extended.ebx(5) &&
         extended.ebx(8);  // AVX PCLMUL AVX2 BMI2
}

bool cpu_has_avx512() {
  if (!cpu_has_avx2() || !os_saves(kZmmState)) return false;
  const CpuidLeaf extended(7);
  // F, DQ, BW, VL; VBMI, VBMI2, GFNI, VPCLMULQDQ, VNNI, VPOPCNTDQ.
  return extended.ebx(16) && extended.ebx(17) && extended.ebx(30) && extended.ebx(31) &&
         extended.ecx(1) && extended.ecx(6) && extended.ecx(8) && extended.ecx(10) &&
         extended.ecx(11) && extended.ecx(14);
}

#else

bool cpu_has_avx2() { return false; }
bool cpu_has_avx512() { return false; }

#endif

#if defined(VORN_CHECKSUM_NEON_KERNEL)

// NEON (ASIMD) is in every aarch64 CPU Linux runs on, PMULL only in those with
// the crypto extension.
bool cpu_has_neon_pmull() {
  const unsigned long hwcap = getauxval(AT_HWCAP);
  return (hwcap & HWCAP_ASIMD) != 0 && (hwcap & HWCAP_PMULL) != 0;
}

#else

bool cpu_has_neon_pmull() { return false; }

#endif

// Only the kernels of the target instruction set are built; the others are
// never available, so they are never asked for here.
UpdateFn kernel_function(HashKernel kernel) {
  switch (kernel) {
    case HashKernel::portable:
      return checksum_detail::hash64_update_portable;
#if defined(VORN_CHECKSUM_X86_KERNELS)
    case HashKernel::avx2:
      return checksum_detail::hash64_update_avx2;
    case HashKernel::avx512:
      return checksum_detail::hash64_update_avx512;
#endif
#if defined(VORN_CHECKSUM_NEON_KERNEL)
    case HashKernel::neon:
      return checksum_detail::hash64_update_neon;
#endif
    default:
      break;
  }
  return hash64_update_bytewise;
}

// The plain C++ kernel does about as much work per byte as the byte loop's
// multiply latency costs, so it does not pay without vector units: a CPU
// without AVX2 or NEON with PMULL keeps the byte loop.
HashKernel select_kernel() {
  if (hash_kernel_available(HashKernel::avx512)) return HashKernel::avx512;
  if (hash_kernel_available(HashKernel::avx2)) return HashKernel::avx2;
  if (hash_kernel_available(HashKernel::neon)) return HashKernel::neon;
  return HashKernel::bytewise;
}

HashKernel selected_kernel() {
  static const HashKernel kernel = select_kernel();
  return kernel;
}

}  // namespace

std::uint64_t hash64_update_bytewise(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h = (h ^ p[i]) * kHashPrime;
  }
  return h;
}

bool hash_kernel_available(HashKernel kernel) {
  switch (kernel) {
    case HashKernel::avx2:
      return cpu_has_avx2();
    case HashKernel::avx512:
      return cpu_has_avx512();
    case HashKernel::neon:
      return cpu_has_neon_pmull();
    case HashKernel::bytewise:
    case HashKernel::portable:
      break;
  }
  return true;
}

std::uint64_t hash64_update_with(HashKernel kernel, std::uint64_t h, const void* data,
                                 std::size_t n) {
  if (!hash_kernel_available(kernel)) kernel = HashKernel::bytewise;
  return kernel_function(kernel)(h, data, n);
}

const char* hash_kernel_name(HashKernel kernel) {
  switch (kernel) {
    case HashKernel::portable:
      return "portable";
    case HashKernel::avx2:
      return "avx2";
    case HashKernel::avx512:
      return "avx512";
    case HashKernel::neon:
      return "neon";
    case HashKernel::bytewise:
      break;
  }
  return "bytewise";
}

HashKernel active_hash_kernel() { return selected_kernel(); }

const char* active_hash_kernel_name() { return hash_kernel_name(selected_kernel()); }

std::uint64_t hash64_update(std::uint64_t h, const void* data, std::size_t n) {
  static const UpdateFn update = kernel_function(selected_kernel());
  return update(h, data, n);
}

}  // namespace vorn
