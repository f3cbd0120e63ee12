// The consumer: opens a region by name, holds a reader slot, caches the stream
// directory, reads the latest frame in place and sends control messages.
//
// Where Client's methods live:
// - client.cpp: open, close, the claim, header_report, send_control;
// - static_directory.cpp: refresh_static, streams_info, find_stream, stream_key;
// - latest_frame.cpp: read_latest_frame, checked by the checksum;
// - sequenced_frame.cpp: read_frame and frame_intact, checked by the write
//   sequence, the early frame, and the directory of a frame's session;
// - frame_wait.cpp: wait_frame;
// - frame_slot.cpp: finding the slot a frame is in (free functions).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consumer/frame_slot.h"
#include "consumer/frame_wait.h"
#include "errors/last_error.h"
#include "platform/process_identity.h"
#include "platform/shared_mapping.h"
#include "platform/wake_channel.h"
#include "region/control_ring.h"
#include "region/layout.h"
#include "region/read_mode.h"
#include "region/reader_slots.h"
#include "region/records.h"

namespace vorn {

// The directory as the last refresh parsed it, with the header values it was
// taken from.
struct StaticCache {
  std::uint64_t session_id = 0;
  std::uint64_t static_hash = 0;
  std::uint32_t static_gen = 0;
  std::uint32_t static_bytes = 0;
  std::vector<StreamSpec> streams;
};

// What identifies a frame's bytes in its slot, so that a later look can tell
// whether they are still exactly those read: the slot, the publication, and
// what vouched for it (an even write sequence, or the checksum when the
// producer keeps no write sequence and write_seq is 0).
struct FrameStamp {
  std::uint64_t session_id = 0;
  std::uint32_t slot_index = 0;
  std::uint64_t frame_seq = 0;
  std::uint64_t write_seq = 0;
  std::uint32_t checksum = 0;
  std::uint32_t payload_bytes = 0;
};

// One accepted frame. The stream entries point into the client's view; they
// stay readable while a keepalive of that view (Client::view_keepalive) lives.
struct LatestFrame {
  std::uint64_t frame_id = 0;
  double sim_time = 0.0;
  std::uint32_t payload_bytes = 0;
  std::uint32_t tlv_count = 0;
  std::vector<FrameStreamEntry> streams;
  // Where the frame was read and what vouched for it.
  std::uint64_t session_id = 0;
  std::uint32_t slot_index = 0;
  std::uint64_t write_seq = 0;
  std::uint32_t checksum = 0;

  FrameStamp stamp() const {
    return FrameStamp{session_id, slot_index, frame_id, write_seq, checksum, payload_bytes};
  }
};

enum class FrameWaitResult {
  kFrame,        // a frame newer than the last one returned
  kTimedOut,     // none came before the deadline
  kInterrupted,  // the host asked to stop
  kNotOpen,      // the client has no region (closed before or during the wait)
};

class Client {
 public:
  Client() = default;
  ~Client() { disconnect(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Releases any earlier connection first. True once the region is mapped,
  // whether or not a reader slot and the directory could be had.
  //
  // open and send_control record why they failed in last_error(), and clear
  // it when they succeed; a successful send allocates nothing for it.
  bool open(std::string_view name);
  // As open, but reads the region called name through the view of a mapping
  // of this process, at the same addresses, instead of a view of its own: for
  // tests whose threads a race detector watches. False when mapping has no
  // view. The client holds no handle, so producer_alive() is false.
  bool open_sharing(const SharedMapping& mapping, std::string_view name);
  void close();
  bool is_open() const { return mapping_.base() != nullptr; }
  // Whether a live producer holds the region: some process holds its producer
  // lock (platform/producer_lock.h). False while the client is closed.
  bool producer_alive() const;
  std::optional<HeaderReport> header_report() const;

  // True only for a directory that one creation wrote whole, with nothing of
  // another creation's in it; false while a creation is under way.
  bool refresh_static();
  // How many times a typed read (read_frame, wait_frame) loaded the directory
  // because the frame it found belonged to another creation than the cached
  // directory, or the cache held none.
  std::uint64_t directory_reloads() const { return directory_reloads_; }
  // Changes whenever a refresh replaces the cached streams, so derived caches
  // (the Python keys of a frame dict) know when to rebuild.
  std::uint64_t static_cache_version() const { return static_cache_version_; }
  // The cached streams, refreshed first when the last refresh did not succeed.
  const std::vector<StreamSpec>& streams_info();
  // The first cached stream with this id, or nullptr.
  const StreamSpec* find_stream(std::uint32_t stream_id) const;
  // The key a frame's stream is reported under: the cached name up to its
  // first NUL byte, or "stream_<id>" for an id the directory does not name.
  std::string stream_key(std::uint32_t stream_id) const;

  // False when there is no valid frame at this moment. `frame` is reused, so
  // a caller reading in a loop allocates nothing once its capacity suffices.
  // Verified by the payload checksum, or by the write sequence on a region
  // whose producer writes no checksums.
  bool read_latest_frame(LatestFrame& frame);

  // The newest frame, accepted only when its slot's write sequence was even
  // and unchanged across the read: no pass over the payload. A slot whose
  // write_seq is 0 (a producer that does not keep it) is checked by its
  // checksum instead, unless the region has no checksums. The cached
  // directory is the one of the frame's creation: when it is not, it is
  // loaded again first, and when no whole directory of that creation can be
  // had the read fails with kDirectoryUnsettled in last_error(), which is
  // cleared otherwise.
  bool read_frame(LatestFrame& frame);

  // Waits until a frame newer than the last one any read returned can be
  // read, and reads it as read_frame does; at most timeout_ns (kWaitForever:
  // no limit). The host blocks and says when to stop (frame_wait.h).
  FrameWaitResult wait_frame(LatestFrame& frame, std::uint64_t timeout_ns, WaitHost& host);

  // Whether the frame stamped so is still exactly as it was read: O(1) by the
  // write sequence; a stamp without one (write_seq 0) is checked by
  // recomputing the payload checksum. False when the client's region is not
  // the one the frame came from.
  bool frame_intact(const FrameStamp& stamp) const;

  bool send_control(std::uint32_t type, const void* data, std::uint64_t length);

  const LastError& last_error() const { return last_error_; }

  std::shared_ptr<void> view_keepalive() const { return mapping_.view_keepalive(); }
  const ReaderClaim& claim() const { return claim_; }

 private:
  void disconnect();
  // Records why a read found no frame when the reason is the connection's
  // (not open, a region created anew in another geometry, no live producer),
  // clears it when there is simply none at this moment, and returns false.
  bool explain_no_frame();
  // The steps of open after the view is mapped.
  void connect(std::string_view name);
  // The shared steps behind read_frame and wait_frame: read_frame without
  // recording the frame as returned.
  bool read_typed(LatestFrame& frame);
  // read_typed without the directory.
  bool read_frame_unrecorded(LatestFrame& frame);
  bool read_checked(RegionView view, const SlotRef& at, FrameCheck check, std::uint64_t write_seq,
                    LatestFrame& frame);
  bool read_by_checksum(RegionView view, const SlotRef& at, LatestFrame& frame);
  bool read_early_frame(RegionView view, const SlotRef& latest, LatestFrame& frame);
  bool read_by_write_seq(RegionView view, const SlotRef& at, std::uint64_t write_seq,
                         LatestFrame& frame);
  bool checksum_unchanged(RegionView view, const SlotRef& at, const FrameStamp& stamp) const;
  void record_returned(const LatestFrame& frame);
  bool newer_than_returned(const LatestFrame& frame) const;
  // Whether this process made the client's claim. A claim inherited across
  // fork is the parent's: it is forgotten without touching the region. Whether
  // the slot is still the claim's is settled by each write to it.
  bool holds_claim();

  SharedMapping mapping_;
  std::string name_;
  ReaderClaim claim_;
  ProcessId claim_pid_ = 0;
  StaticCache static_cache_;
  std::uint64_t static_cache_version_ = 0;
  bool static_loaded_ = false;
  // The session whose whole directory the cache holds; 0 when the last
  // refresh failed.
  std::uint64_t directory_session_ = 0;
  std::uint64_t directory_reloads_ = 0;
  WakeChannel wake_;
  // The last frame any read returned, for wait_frame's "newer".
  std::uint64_t returned_session_ = 0;
  std::uint64_t returned_frame_seq_ = 0;
  LastError last_error_;
};

}  // namespace vorn
