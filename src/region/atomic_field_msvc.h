// MSVC's part of atomic_field.h.
//
// No leg of ./dev test builds this file: the Windows leg is built by
// mingw-w64's GCC, which takes atomic_field_gcc.h. It serves builds with
// Visual Studio (docs/platforms.md), and is checked only by such a build.
//
// MSVC has no __atomic builtins, and laying a std::atomic over a plain field
// is undefined behaviour. So the field is reached through the intrinsics
// MSVC's own <atomic> is built on: __iso_volatile loads and stores (plain
// accesses the compiler neither splits, merges nor reorders with each other),
// ordered by a barrier, and the Interlocked read-modify-writes, which are full
// barriers.
#pragma once

#include <intrin.h>

#include <cstdint>

#include "region/shared_word.h"

namespace vorn {

namespace msvc {

// Orders the accesses around it as acquire and release need: the compiler's
// barrier on x64, whose stores and loads are already so ordered by the CPU; a
// data memory barrier on ARM64.
inline void barrier() {
#if defined(_M_ARM64) || defined(_M_ARM64EC)
  __dmb(0xB);  // ISH
#else
  _ReadWriteBarrier();
#endif
}

template <typename T>
inline T plain_load(const T& field) {
  static_assert(is_shared_atomic_v<T>);
  if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__iso_volatile_load32(reinterpret_cast<const volatile __int32*>(&field)));
  } else {
    return static_cast<T>(__iso_volatile_load64(reinterpret_cast<const volatile __int64*>(&field)));
  }
}

template <typename T>
inline void plain_store(T& field, T value) {
  static_assert(is_shared_atomic_v<T>);
  if constexpr (sizeof(T) == 4) {
    __iso_volatile_store32(reinterpret_cast<volatile __int32*>(&field),
                           static_cast<__int32>(value));
  } else {
    __iso_volatile_store64(reinterpret_cast<volatile __int64*>(&field),
                           static_cast<__int64>(value));
  }
}

template <typename T>
inline T interlocked_exchange(T& field, T value) {
  static_assert(is_shared_atomic_v<T>);
  if constexpr (sizeof(T) == 4) {
    return static_cast<T>(
        _InterlockedExchange(reinterpret_cast<volatile long*>(&field), static_cast<long>(value)));
  } else {
    return static_cast<T>(_InterlockedExchange64(reinterpret_cast<volatile __int64*>(&field),
                                                 static_cast<__int64>(value)));
  }
}

}  // namespace msvc

template <typename T>
inline T load_relaxed(const T& field) {
  return msvc::plain_load(field);
}

template <typename T>
inline T load_acquire(const T& field) {
  const T value = msvc::plain_load(field);
  msvc::barrier();
  return value;
}

template <typename T>
inline void store_relaxed(T& field, T value) {
  msvc::plain_store(field, value);
}

template <typename T>
inline void store_release(T& field, T value) {
  msvc::barrier();
  msvc::plain_store(field, value);
}

// Sequentially consistent stores are Interlocked exchanges, so a plain load
// after a barrier is a sequentially consistent load.
template <typename T>
inline T load_seq_cst(const T& field) {
  msvc::barrier();
  const T value = msvc::plain_load(field);
  msvc::barrier();
  return value;
}

template <typename T>
inline void store_seq_cst(T& field, T value) {
  msvc::interlocked_exchange(field, value);
}

template <typename T>
inline T fetch_add(T& field, T delta) {
  static_assert(is_shared_atomic_v<T>);
  if constexpr (sizeof(T) == 4) {
    return static_cast<T>(_InterlockedExchangeAdd(reinterpret_cast<volatile long*>(&field),
                                                  static_cast<long>(delta)));
  } else {
    return static_cast<T>(_InterlockedExchangeAdd64(reinterpret_cast<volatile __int64*>(&field),
                                                    static_cast<__int64>(delta)));
  }
}

template <typename T>
inline bool compare_exchange_seen(T& field, T& expected, T desired) {
  static_assert(is_shared_atomic_v<T>);
  T seen;
  if constexpr (sizeof(T) == 4) {
    seen = static_cast<T>(_InterlockedCompareExchange(reinterpret_cast<volatile long*>(&field),
                                                      static_cast<long>(desired),
                                                      static_cast<long>(expected)));
  } else {
    seen = static_cast<T>(_InterlockedCompareExchange64(reinterpret_cast<volatile __int64*>(&field),
                                                        static_cast<__int64>(desired),
                                                        static_cast<__int64>(expected)));
  }
  const bool swapped = seen == expected;
  expected = seen;
  return swapped;
}

template <typename T>
inline bool compare_exchange(T& field, T expected, T desired) {
  return compare_exchange_seen(field, expected, desired);
}

template <typename T>
inline T exchange(T& field, T desired) {
  return msvc::interlocked_exchange(field, desired);
}

inline bool compare_exchange_pair(std::uint64_t& first, WordPair& expected, WordPair desired) {
  __int64 seen[2] = {static_cast<__int64>(expected.first), static_cast<__int64>(expected.second)};
  const bool swapped =
      _InterlockedCompareExchange128(reinterpret_cast<volatile __int64*>(&first),
                                     static_cast<__int64>(desired.second),
                                     static_cast<__int64>(desired.first), seen) != 0;
  expected = {static_cast<std::uint64_t>(seen[0]), static_cast<std::uint64_t>(seen[1])};
  return swapped;
}

}  // namespace vorn
