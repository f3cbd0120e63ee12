// Frame publication.
//
// Design. The sync points and read modes of every protocol are tabled in
// region/PROTOCOL.md; this comment is the reasoning behind publication.
//
// A publication writes the slot's header fields with relaxed atomic stores,
// then stores the slot's frame_seq with release ordering (sync: slot
// published), then the slot's write_seq (sync: slot stable), then, behind a
// release fence, the payload checksum with a relaxed store (sync: checksum
// stored: a reader that sees the new checksum also sees the new frame_seq),
// then last_published, sequentially consistent and so at least release (sync:
// latest frame). A reader that loads last_published with acquire ordering
// therefore sees the slot's fields and checksum of that publication or of a
// later one; the payload checksum rejects a slot that is rewritten while it is
// read.
//
// Early publication: the checksum pass is most of a large frame's publication,
// and readers of the write sequence do not need it. So the slot also carries
// its frame_number, and turns even before the pass; from then on a reader of
// the write sequence that finds the slot after last_published's with the frame
// number after last_published and a newer frame_seq reads the frame. Readers of
// the checksum see the frame only through last_published, once the checksum
// is stored. The checksum field is thus the one field that changes while the
// slot is even; readers of the write sequence never rely on it. For a payload
// whose pass takes long enough to matter, waiters are woken before the pass
// as well. That early wake has no store-then-load pairing with the waiters: a
// waiter that is just going to sleep may miss it, and is then woken after
// last_published, as for any frame.
//
// Checksums on demand (region/PROTOCOL.md): in a region created with
// automatic checksums, the publication decides right after its frame_seq
// increment whether to hash (producer/checksum_policy.h). A publication that
// does not stores checksum 0 and checksum_skipped 1 before the slot turns
// even, and the one that does stores checksum_skipped 0 and proceeds as in
// any checksummed region.
//
// Write sequence: a seqlock over each frame slot whose only writer is this
// producer. A slot's write_seq is odd while the slot's bytes may differ from
// the last publication in it and even once a publication is complete, so a
// reader that finds it even and unchanged across its read has read one whole
// publication, without a pass over the payload.
// - Before any byte of a slot changes, the slot is marked as changing: its
//   write_seq, if even, becomes write_seq + 1 by a relaxed store followed by a
//   release fence (sync: slot changing), so no later store into the slot is
//   seen by a reader whose acquire fence comes after it without that reader
//   also seeing the odd value. The changes so guarded: creation initialising
//   the slot, begin_frame choosing it, an append or reservation through a
//   handle whose slot is even (after its publication), and the start of a
//   publication into an even slot, since republishing rewrites header fields.
// - A fresh slot's 0 becomes 1 at its first change, so published values are at
//   least 2, and 0 keeps meaning "a producer that does not keep the sequence".
// - write_seq is the publication's last store into the slot, after frame_seq,
//   and before last_published: a reader sent to the slot by last_published
//   finds it even unless the slot has been taken up again meanwhile.
// - One frame at a time may write a slot: the newest begun there. Beginning a
//   frame in a slot makes every older handle of that slot stale, and a stale
//   handle's appends, reservations and publications are refused and touch
//   nothing (producer/slot_writers.h). So a publication always makes its slot
//   even: no other frame that could still write the slot remains. A handle
//   dropped unpublished leaves the slot odd, as it may have written into it;
//   the next publication in the slot makes it even. A producer killed
//   mid-write leaves the slot odd, and readers of the sequence reject it until
//   a new frame is published there.
// - Bytes written through a reserved view after the frame's publication, or
//   after its handle went stale, are not covered: a memoryview cannot be
//   revoked, and the view is for filling the frame before it is published.
//
// Frame numbers come from the shared write_index by compare-and-swap, so that
// at the 32-bit wrap the number skips 0 and keeps the slot rotation
// (region/frame_numbers.h).
//
// Waking waiters: after last_published, the header's publications counter is
// raised by a sequentially consistent read-modify-write, and then the header's
// frame_waiters is loaded sequentially consistent (sync: frame waiters); the
// kernel is asked to wake only when that count is non-zero. Waiters sleep on
// the counter, not on last_published, because a re-publication stores the
// same last_published again: a wake landing between a waiter's load of that
// word and its sleep would then find the word unchanged and be lost, whereas
// the counter changes with every publication. A waiter raises the count (a
// sequentially consistent read-modify-write), then fences with seq_cst and
// re-loads the counter before it sleeps. Both sides' store-then-load pairs are
// thus in the single total order, so either the waiter's re-load sees the new
// count or this load sees its count, and no waiter sleeps through a
// publication.
#include <cstdint>

#include "checksum/checksum.h"
#include "producer/server.h"
#include "region/atomic_field.h"
#include "region/frame_numbers.h"
#include "region/records.h"
#include "region/sim_time.h"
#include "region/write_sequence.h"

namespace vorn {

namespace {

// A checksum pass over this many bytes takes a few microseconds, more than a
// second wake call costs.
constexpr std::uint32_t kEarlyWakeBytes = 16 * 1024;

}  // namespace

bool Server::accepts(const FrameHandle& frame) {
  if (header_ == nullptr) return last_error_.set(fail(ErrorCode::kNoRegion));
  if (!in_creating_process()) return false;
  if (frame.generation == 0 || frame.slot == nullptr) {
    return last_error_.set(fail(ErrorCode::kHandleWithoutRegion));
  }
  if (frame.generation != generation_) return last_error_.set(fail(ErrorCode::kStaleFrameHandle));
  if (!writers_.may_write(frame.slot_index, frame.ticket)) {
    return last_error_.set(
        fail(ErrorCode::kFrameHandleSuperseded, frame.frame_number, frame.slot_index));
  }
  return true;
}

std::uint32_t Server::take_frame_number() {
  std::uint32_t previous = load_relaxed(header_->write_index);
  while (
      !compare_exchange_seen(header_->write_index, previous, next_frame_number(previous, slots_))) {
  }
  return next_frame_number(previous, slots_);
}

bool Server::refuse_foreign_handle() { return last_error_.set(fail(ErrorCode::kNotAFrameHandle)); }

FrameHandle Server::begin_frame() {
  FrameHandle frame;
  if (header_ == nullptr) {
    last_error_.set(fail(ErrorCode::kNoRegion));
    return frame;
  }
  if (!in_creating_process()) return frame;
  const std::uint32_t frame_number = take_frame_number();
  const std::uint32_t index = slot_of_frame_number(frame_number, slots_);
  const RegionView view = view_of(mapping_);
  const std::uint64_t slot_offset = area_offset(frames_offset_, index, slot_stride_);
  frame.slot = view.at<FrameSlotHeader>(slot_offset);
  frame.payload = view.bytes(slot_offset + kFrameSlotHeaderBytes, frame_bytes_cap_);
  if (frame.slot == nullptr || frame.payload == nullptr) return FrameHandle{};
  mark_slot_changing(*frame.slot);
  frame.capacity = frame_bytes_cap_;
  frame.slot_index = index;
  frame.frame_number = frame_number;
  frame.generation = generation_;
  frame.ticket = writers_.begin(index);
  last_error_.clear();
  return frame;
}

bool Server::prepare_record(FrameHandle& frame, std::uint32_t stream_id, std::uint64_t size) {
  if (!accepts(frame)) return false;
  if (!frame_stream_record_fits(frame.used_bytes, frame.capacity, size)) {
    const std::uint64_t record = record_bytes(kFrameStreamFixedBytes - sizeof(RecordHeader) + size);
    return last_error_.set(fail(ErrorCode::kRecordDoesNotFit, stream_id, size,
                                frame.capacity - frame.used_bytes, record));
  }
  mark_slot_changing(*frame.slot);
  last_error_.clear();
  return true;
}

// The payload bytes are written with plain stores while readers may copy them:
// the one deliberate race of the design, which the write sequence or the
// checksum detects (region/PROTOCOL.md).
bool Server::append_stream(FrameHandle& frame, std::uint32_t stream_id, const void* data,
                           std::uint64_t size, std::uint32_t elem_count) {
  if (!prepare_record(frame, stream_id, size)) return false;
  return write_frame_stream_record(frame.payload, frame.used_bytes, frame.record_count,
                                   frame.capacity, stream_id, elem_count, data, size);
}

std::uint8_t* Server::reserve_stream(FrameHandle& frame, std::uint32_t stream_id,
                                     std::uint64_t size, std::uint32_t elem_count) {
  if (!prepare_record(frame, stream_id, size)) return nullptr;
  return reserve_frame_stream_record(frame.payload, frame.used_bytes, frame.record_count,
                                     frame.capacity, stream_id, elem_count, size);
}

bool Server::publish_frame(FrameHandle& frame, double sim_time) {
  if (!accepts(frame)) return false;
  if (frame.used_bytes > frame.capacity) return refuse_foreign_handle();
  FrameSlotHeader& slot = *frame.slot;
  mark_slot_changing(slot);
  const std::uint64_t seq = fetch_add(header_->frame_seq, std::uint64_t{1}) + 1;
  const bool hashed =
      checksum_.hash_publication(view_of(mapping_), own_reader_slots(), frame.used_bytes);
  store_relaxed(slot.session_id, session_id_);
  store_relaxed(slot.sim_time_bits, sim_time_bits(sim_time));
  store_relaxed(slot.payload_bytes, frame.used_bytes);
  store_relaxed(slot.tlv_count, frame.record_count);
  store_relaxed(slot.frame_number, frame.frame_number);
  store_relaxed(slot.checksum_skipped, hashed ? 0U : 1U);
  if (!hashed) store_relaxed(slot.checksum, 0U);
  store_release(slot.frame_seq, seq);  // sync: slot published
  mark_slot_stable(slot);
  if (hashed) {
    if (frame.used_bytes >= kEarlyWakeBytes) wake_frame_waiters();
    const std::uint32_t checksum = payload_checksum(frame.payload, frame.used_bytes);
    fence_release();  // sync: checksum stored
    store_relaxed(slot.checksum, checksum);
  }
  store_seq_cst(header_->last_published, frame.frame_number);  // sync: latest frame
  fetch_add(header_->publications, 1U);                        // sync: frame waiters
  wake_frame_waiters();
  last_error_.clear();
  return true;
}

void Server::wake_frame_waiters() const {
  if (load_seq_cst(header_->frame_waiters) != 0) {  // sync: frame waiters
    wake_.wake_all(&header_->publications);
  }
}

}  // namespace vorn
