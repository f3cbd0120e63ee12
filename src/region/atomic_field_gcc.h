// GCC's and clang's part of atomic_field.h: their __atomic builtins, and the
// __sync form of the 16-byte compare-and-swap.
#pragma once

#include <cstdint>

#include "region/shared_word.h"

namespace vorn {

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

}  // namespace vorn
