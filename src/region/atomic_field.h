// Atomic access to plain fields of the shared region.
//
// The region's structs are plain, fixed-layout records so that every process,
// however it was built, agrees on their bytes. Only some of their fields are
// shared atomically; these helpers apply atomic operations to exactly those
// fields, in the manner of C++20's std::atomic_ref, using the compiler's
// __atomic builtins (the project is C++17), or std::atomic under MSVC. Every
// field they touch is naturally
// aligned because every area of the region starts on a 64-byte boundary of a
// page-aligned view.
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

template <typename T>
constexpr bool is_shared_atomic_v =
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

// MSVC has no __atomic builtins. Its std::atomic of these widths is a lone,
// lock-free T of the same size and alignment, so the field is reached as one.
template <typename T>
inline std::atomic<T>& as_atomic(T& field) {
  static_assert(is_shared_atomic_v<T> && std::atomic<T>::is_always_lock_free &&
                sizeof(std::atomic<T>) == sizeof(T) && alignof(std::atomic<T>) == alignof(T));
  return *reinterpret_cast<std::atomic<T>*>(&field);
}

template <typename T>
inline const std::atomic<T>& as_atomic(const T& field) {
  return as_atomic(const_cast<T&>(field));
}

template <typename T>
inline T load_relaxed(const T& field) {
  return as_atomic(field).load(std::memory_order_relaxed);
}

template <typename T>
inline T load_acquire(const T& field) {
  return as_atomic(field).load(std::memory_order_acquire);
}

template <typename T>
inline void store_relaxed(T& field, T value) {
  as_atomic(field).store(value, std::memory_order_relaxed);
}

template <typename T>
inline void store_release(T& field, T value) {
  as_atomic(field).store(value, std::memory_order_release);
}

template <typename T>
inline T load_seq_cst(const T& field) {
  return as_atomic(field).load(std::memory_order_seq_cst);
}

template <typename T>
inline void store_seq_cst(T& field, T value) {
  as_atomic(field).store(value, std::memory_order_seq_cst);
}

template <typename T>
inline T fetch_add(T& field, T delta) {
  return as_atomic(field).fetch_add(delta, std::memory_order_seq_cst);
}

template <typename T>
inline bool compare_exchange(T& field, T expected, T desired) {
  return as_atomic(field).compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}

template <typename T>
inline bool compare_exchange_seen(T& field, T& expected, T desired) {
  return as_atomic(field).compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}

template <typename T>
inline T exchange(T& field, T desired) {
  return as_atomic(field).exchange(desired, std::memory_order_seq_cst);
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
// libatomic, which may guard it with a lock in one process's memory: no lock
// at all between processes. With -mcx16 on x86-64 this is one lock
// cmpxchg16b; on aarch64 a call to libgcc's __aarch64_cas16_sync, LSE's caspal
// or an ldxp/stlxp loop on armv8.0. Both are full barriers and lock-free; the
// lock_free_pair_cas test checks the generated code (region/PROTOCOL.md).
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
