// Reader slots and the heads of the control rings, as laid out in the region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vorn {

inline constexpr std::uint32_t kNoReaderIndex = 0xFFFFFFFFU;
inline constexpr std::uint32_t kControlRingHeadBytes = 16;

// One per consumer. in_use is taken by compare-and-swap by a claiming client;
// reader_id, heartbeat and last_frame_seen are written by the client holding
// the slot; the holder's release and the server's reaping clear all four.
// write_seq_mark is this module's extension: a holder that checks frames by
// the write sequence stores its reader_id there when it claims the slot, and
// the mark counts only while it equals a non-zero reader_id, so a stale mark
// never covers a later holder (readers of the base format never write it).
// Every field is atomic (single aligned loads and stores across processes);
// reader_id and heartbeat also change together by one 16-byte compare-and-swap,
// which is why the slot is 16-byte aligned.
struct alignas(16) ReaderSlot {
  std::uint64_t reader_id;        // holder of the slot; 0 when free
  std::uint64_t heartbeat;        // holder of the slot (now_ns); 0 = not stamped yet
  std::uint64_t last_frame_seen;  // holder of the slot (a frame_seq)
  std::uint32_t in_use;           // claiming client (CAS 0 -> 1); release and reaping (0)
  std::uint8_t reserved0[4];      // nobody
  std::uint64_t write_seq_mark;   // claiming client of this module (its reader_id); release and
                                  // reaping (0, before in_use)
  std::uint8_t reserved1[24];     // nobody
};

static_assert(std::is_standard_layout_v<ReaderSlot>);
static_assert(sizeof(ReaderSlot) == 64);
static_assert(offsetof(ReaderSlot, reader_id) == 0);
static_assert(offsetof(ReaderSlot, heartbeat) == 8);
static_assert(offsetof(ReaderSlot, last_frame_seen) == 16);
static_assert(offsetof(ReaderSlot, in_use) == 24);
static_assert(offsetof(ReaderSlot, reserved0) == 28);
static_assert(offsetof(ReaderSlot, write_seq_mark) == 32);
static_assert(offsetof(ReaderSlot, reserved1) == 40);

// The two running positions at the start of every control ring; the data area
// follows. One writer (the client holding the ring's slot) and one reader (the
// server), so each position has a single writer.
struct ControlRingHead {
  std::uint64_t head;  // server: bytes consumed
  std::uint64_t tail;  // holder of the slot: bytes produced
};

static_assert(std::is_standard_layout_v<ControlRingHead>);
static_assert(sizeof(ControlRingHead) == kControlRingHeadBytes);
static_assert(offsetof(ControlRingHead, head) == 0);
static_assert(offsetof(ControlRingHead, tail) == 8);

}  // namespace vorn
