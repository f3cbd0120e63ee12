// Atomic access to plain fields of the shared region.
//
// The region's structs are plain, fixed-layout records so that every process,
// however it was built, agrees on their bytes. Only some of their fields are
// shared atomically; these helpers apply atomic operations to exactly those
// fields, in the manner of C++20's std::atomic_ref, using only what each
// compiler documents: the __atomic builtins of GCC and clang (the project is
// C++17; atomic_field_gcc.h), and MSVC's Interlocked and __iso_volatile
// intrinsics (atomic_field_msvc.h). Every field they touch is naturally
// aligned because every area of the region starts on a 64-byte boundary of a
// page-aligned view.
//
// Each part gives load_relaxed, load_acquire, load_seq_cst, store_relaxed,
// store_release, store_seq_cst, fetch_add, compare_exchange,
// compare_exchange_seen, exchange and compare_exchange_pair.
#pragma once

#include <atomic>

#include "region/shared_word.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include "region/atomic_field_msvc.h"
#else
#include "region/atomic_field_gcc.h"
#endif

namespace vorn {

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
