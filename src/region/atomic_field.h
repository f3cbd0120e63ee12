// Atomic access to plain fields of the shared region.
//
// The region's structs are plain, fixed-layout records so that every process,
// however it was built, agrees on their bytes. Only some of their fields are
// shared atomically; these helpers apply atomic operations to exactly those
// fields, in the manner of C++20's std::atomic_ref, using only what each
// compiler documents: the __atomic builtins of GCC and clang (the project is
// C++17), and MSVC's Interlocked and __iso_volatile intrinsics. Every field
// they touch is naturally aligned because every area of the region starts on
// a 64-byte boundary of a page-aligned view.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace vorn {

// Two adjacent 64-bit fields, for compare_exchange_pair(first, expected,
// desired): a sequentially consistent compare-and-swap of both as one, which on
// failure leaves the pair it found in expected. The first field must be 16-byte
// aligned.
struct WordPair {
  std::uint64_t first;
  std::uint64_t second;
};

#if defined(_MSC_VER) && !defined(__clang__)

// MSVC has no __atomic builtins, and laying a std::atomic over a plain field
// is undefined behaviour. So the field is reached through the intrinsics
// MSVC's own <atomic> is built on: __iso_volatile loads and stores (plain
// accesses the compiler neither splits, merges nor reorders with each other),
// ordered by a barrier, and the Interlocked read-modify-writes, which are full
// barriers.
template <typename T>
constexpr bool is_shared_atomic_v =
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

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

#else

template <typename T>
constexpr bool is_shared_atomic_v =
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

template <typename T>
inline T load_relaxed(const T& field) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <typename T>
inline T load_acquire(const T& field) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <typename T>
inline void store_relaxed(T& field, T value) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

template <typename T>
inline void store_release(T& field, T value) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

// A load that takes part in the single total order of sequentially
// consistent operations: the second half of a store-then-load (Dekker) check.
template <typename T>
inline T load_seq_cst(const T& field) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

// For stores that must take part in the single total order of the
// read-modify-write operations below.
template <typename T>
inline void store_seq_cst(T& field, T value) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

// Read-modify-write operations are sequentially consistent: they are rare
// (claims, releases, frame begin and publish) and the strongest ordering keeps
// their reasoning simple.
template <typename T>
inline T fetch_add(T& field, T delta) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_fetch_add(&field, delta, __ATOMIC_SEQ_CST);
}

template <typename T>
inline bool compare_exchange(T& field, T expected, T desired) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_compare_exchange_n(&field, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

// Like compare_exchange, and on failure leaves the value found in expected.
template <typename T>
inline bool compare_exchange_seen(T& field, T& expected, T desired) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_compare_exchange_n(&field, &expected, desired, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST);
}

template <typename T>
inline T exchange(T& field, T desired) {
  static_assert(is_shared_atomic_v<T> && __atomic_always_lock_free(sizeof(T), 0));
  return __atomic_exchange_n(&field, desired, __ATOMIC_SEQ_CST);
}

// The __sync form, because GCC routes the __atomic one of 16 bytes through
// libatomic; with -mcx16 this is one lock cmpxchg16b, a full barrier.
inline bool compare_exchange_pair(std::uint64_t& first, WordPair& expected, WordPair desired) {
  using Pair = unsigned __int128;
  const Pair want = static_cast<Pair>(expected.second) << 64 | expected.first;
  const Pair seen =
      __sync_val_compare_and_swap(reinterpret_cast<Pair*>(&first), want,
                                  static_cast<Pair>(desired.second) << 64 | desired.first);
  expected = {static_cast<std::uint64_t>(seen), static_cast<std::uint64_t>(seen >> 64)};
  return seen == want;
}

#endif

// Fences order the plain and relaxed accesses around them, as a seqlock needs:
// a writer marks a record as changing and then fences before touching its
// bytes; a reader fences after reading the bytes and before re-checking the
// mark.
inline void fence_release() { std::atomic_thread_fence(std::memory_order_release); }
inline void fence_acquire() { std::atomic_thread_fence(std::memory_order_acquire); }
// Orders a store before a later load of another field, which neither release
// nor acquire does (a waker's store before its check of the waiter count).
inline void fence_seq_cst() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// Lowers a count by one unless it is already 0, so that a count reset
// meanwhile (a region created anew over the same memory) never wraps round.
template <typename T>
inline void decrement_unless_zero(T& field) {
  T seen = load_relaxed(field);
  while (seen != 0 && !compare_exchange(field, seen, static_cast<T>(seen - 1))) {
    seen = load_relaxed(field);
  }
}

}  // namespace vorn
