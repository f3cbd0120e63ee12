#include "region/payload_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define VORN_STREAMING_STORES 1
#endif

namespace vorn {

void copy_plain(void* target, const void* source, std::size_t n) {
  if (n != 0) std::memcpy(target, source, n);
}

#if defined(VORN_STREAMING_STORES)

void copy_streaming(void* target, const void* source, std::size_t n) {
  auto* to = static_cast<std::uint8_t*>(target);
  const auto* from = static_cast<const std::uint8_t*>(source);
  // Streaming stores need 16-byte aligned targets; the source may be anywhere.
  std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(to) & 15)) & 15;
  if (head > n) head = n;
  copy_plain(to, from, head);
  to += head;
  from += head;
  n -= head;
  constexpr std::size_t kLine = 64;
  for (; n >= kLine; n -= kLine, to += kLine, from += kLine) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
  }
  copy_plain(to, from, n);
  // Streaming stores are weakly ordered even on x86: without the fence a
  // later release store could become visible before them.
  _mm_sfence();
}

void copy_payload(void* target, const void* source, std::size_t n) {
  if (n >= kStreamingCopyMinBytes) {
    copy_streaming(target, source, n);
  } else {
    copy_plain(target, source, n);
  }
}

#else

// Without streaming stores in this build both copies are the plain one.
void copy_streaming(void* target, const void* source, std::size_t n) {
  copy_plain(target, source, n);
}

void copy_payload(void* target, const void* source, std::size_t n) {
  copy_plain(target, source, n);
}

#endif

}  // namespace vorn
