// Reader side of "slot stable" and "slot changing": reading a frame checked by
// its slot's write sequence, the typed reads that go with the directory of the
// frame's session, and telling whether a frame read earlier is still intact;
// see region/PROTOCOL.md.
//
// A read by the write sequence is bracketed by write_seq_begin and
// write_seq_retry: if any of its loads saw a byte of a later change, the
// writer's odd store precedes it through the writer's release fence and the
// retry's acquire fence, so the sequence differs. Begun even and not retried,
// the slot held one publication throughout, with no pass over the payload.
// region_retry then finds the session and the trust anchor unchanged: a
// base-format producer re-creating over the region zeroes the anchor and
// never touches the write sequence, which it would leave even and unchanged
// under its own frames.
//
// The reader slot is stamped with the frame_seq read whenever the slot's
// payload passed the tests of its size and session, accepted or not, as the
// checksum read stamps it (latest_frame.cpp). The stamp comes after the retry,
// where the checksum read stamps before its comparison; nothing outside the
// client can tell the two orders apart.
//
// An early frame (region/PROTOCOL.md, "Early publication") is taken only with
// the frame number after last_published and a frame_seq above the latest
// slot's, so that a frame published earlier but numbered later is never taken
// for a newer one.
#include "checksum/checksum.h"
#include "consumer/client.h"
#include "platform/clock.h"
#include "region/atomic_field.h"
#include "region/frame_sequence.h"
#include "region/sim_time.h"
#include "region/write_sequence.h"

namespace vorn {

namespace {

// Directory loads one typed read tries before it gives up: each is needed
// only because a creation finished meanwhile.
constexpr int kDirectoryAttempts = 3;

}  // namespace

bool Client::read_frame(LatestFrame& frame) {
  if (!read_typed(frame)) {
    // A read that gave up for a reason of its own has recorded it.
    if (last_error_.code() == ErrorCode::kNone) explain_no_frame();
    return false;
  }
  record_returned(frame);
  last_error_.clear();
  return true;
}

bool Client::read_typed(LatestFrame& frame) {
  last_error_.clear();
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
    if (!read_frame_unrecorded(frame)) return false;
    if (frame.session_id == directory_session_) return true;
    static_loaded_ = refresh_static();
    if (static_loaded_) ++directory_reloads_;
    if (frame.session_id == directory_session_) return true;
  }
  frame.streams.clear();
  return last_error_.set(fail(ErrorCode::kDirectoryUnsettled));
}

bool Client::read_frame_unrecorded(LatestFrame& frame) {
  frame.streams.clear();
  const RegionView view = view_of(mapping_);
  const std::optional<SlotRef> latest = latest_frame_slot(view);
  if (!latest) return false;
  const std::uint64_t write_seq = write_seq_begin(*latest->slot);
  const ReadMode mode = slot_read_mode(*latest, ReadPath::kSequenced, write_seq);
  if (mode.early_frames && read_early_frame(view, *latest, frame)) return true;
  return read_checked(view, *latest, mode.check, write_seq, frame);
}

bool Client::read_early_frame(RegionView view, const SlotRef& latest, LatestFrame& frame) {
  const std::optional<SlotRef> next = next_frame_slot(view, latest);
  if (!next) return false;
  FrameSlotHeader* slot = next->slot;
  const std::uint64_t write_seq = write_seq_begin(*slot);
  if (!write_seq_published(write_seq) || load_relaxed(slot->frame_number) != next->frame_number ||
      load_relaxed(slot->frame_seq) <= load_relaxed(latest.slot->frame_seq)) {
    return false;
  }
  return read_by_write_seq(view, *next, write_seq, frame);
}

bool Client::read_by_write_seq(RegionView view, const SlotRef& at, std::uint64_t write_seq,
                               LatestFrame& frame) {
  FrameSlotHeader* slot = at.slot;
  const std::uint32_t payload_bytes = load_relaxed(slot->payload_bytes);
  std::uint8_t* payload = frame_payload(view, at, payload_bytes);
  if (payload == nullptr) return false;
  const std::uint64_t seq = load_relaxed(slot->frame_seq);
  bool stable = write_seq_published(write_seq);
  if (stable) {
    frame.frame_id = seq;
    frame.sim_time = sim_time_of(load_relaxed(slot->sim_time_bits));
    frame.payload_bytes = payload_bytes;
    frame.tlv_count = load_relaxed(slot->tlv_count);
    frame.checksum = load_relaxed(slot->checksum);
    // The record heads are payload bytes the producer may be rewriting: the
    // one deliberate race, which the retry detects.
    walk_frame_streams(payload, payload_bytes, frame.streams);
    stable = !write_seq_retry(*slot, write_seq) && !region_retry(view, at);
  }
  if (holds_claim()) stamp_reader_slot(view, claim_, now_ns(), &seq);
  if (!stable) {
    frame.streams.clear();
    return false;
  }
  frame.session_id = at.session_id;
  frame.slot_index = at.index;
  frame.write_seq = write_seq;
  return true;
}

bool Client::frame_intact(const FrameStamp& stamp) const {
  const RegionView view = view_of(mapping_);
  const std::optional<SlotRef> at = slot_ref(view, stamp.slot_index);
  if (!at || at->session_id != stamp.session_id) return false;
  const FrameSlotHeader& slot = *at->slot;
  // The caller's reads of the frame came before this call: the retry's fence
  // orders them before its re-load, as an acquire load would not.
  const bool sequence_moved = write_seq_retry(slot, stamp.write_seq);
  switch (slot_read_mode(*at, ReadPath::kSequenced, stamp.write_seq).check) {
    case FrameCheck::kWriteSequence:
      return !sequence_moved && !region_retry(view, *at);
    case FrameCheck::kChecksum:
      // A base-format producer leaves whatever sequence it found.
      return stamp.write_seq == 0 && (at->producer_pid == 0 || !sequence_moved) &&
             checksum_unchanged(view, *at, stamp);
    case FrameCheck::kRefused:
      break;
  }
  return false;
}

bool Client::checksum_unchanged(RegionView view, const SlotRef& at, const FrameStamp& stamp) const {
  const FrameSlotHeader& slot = *at.slot;
  if (frame_seq_begin(slot) != stamp.frame_seq || load_relaxed(slot.checksum) != stamp.checksum ||
      load_relaxed(slot.payload_bytes) != stamp.payload_bytes) {
    return false;
  }
  const std::uint8_t* payload = frame_payload(view, at, stamp.payload_bytes);
  return payload != nullptr && payload_checksum(payload, stamp.payload_bytes) == stamp.checksum &&
         !frame_seq_retry(slot, stamp.frame_seq) && !region_retry(view, at);
}

}  // namespace vorn
