// The producer: creates a region, publishes frames into its ring of frame
// slots, drains control messages and supervises readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/last_error.h"
#include "platform/producer_lock.h"
#include "platform/shared_mapping.h"
#include "platform/wake_channel.h"
#include "producer/checksum_policy.h"
#include "producer/frame_handle.h"
#include "producer/slot_writers.h"
#include "region/control_ring.h"
#include "region/layout.h"
#include "region/reader_slots.h"
#include "region/records.h"

namespace vorn {

struct RegionConfig {
  std::uint32_t slots = 3;
  std::uint32_t reader_slots = 16;
  std::uint32_t static_bytes_cap = 4096;
  std::uint32_t frame_bytes_cap = 65536;
  std::uint32_t control_per_reader = 4096;
  // kNever: publications store 0 instead of the payload checksum, and the
  // region is marked so that readers verify frames by the slots' write
  // sequence. kAuto: a publication hashes only while some reader may need it.
  ChecksumMode checksum = ChecksumMode::kAlways;
};

// One stream's data for Server::publish.
struct StreamData {
  std::uint32_t stream_id = 0;
  const void* data = nullptr;
  std::uint64_t size = 0;
  // The buffer-protocol format of data (producer/element_type.h), or null
  // for raw bytes.
  const char* format = nullptr;
};

class Server {
 public:
  Server() = default;
  ~Server() { destroy(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Lets go of the current region first; false when the configuration is
  // refused (duplicate stream ids or names included), the region cannot be
  // created, or another producer, in this process or any other, holds the
  // region of that name: that region is then left untouched. The server then
  // holds none.
  //
  // create, begin_frame, append_stream, reserve_stream and publish_frame
  // record why they failed in last_error(), and clear it when they succeed.
  // A success stores one code and allocates nothing.
  //
  // group empty: the region is its owner's alone. Otherwise the members of
  // the group of this name may open it too (platform/access_group.h).
  bool create(std::string_view name, const RegionConfig& config, std::vector<StreamSpec> streams,
              std::string_view group = {});
  // Releases the view and handle; writes nothing into the region. Memory of
  // the released view that reserve_stream's callers still hold through
  // view_keepalive() stays mapped but no longer reaches the region.
  void destroy();
  bool has_region() const { return header_ != nullptr; }
  // The server's mapping, for a client of the same process that shares its
  // view (Client::open_sharing).
  const SharedMapping& mapping() const { return mapping_; }
  // Keeps the server's current view mapped; see SharedMapping::view_keepalive.
  std::shared_ptr<void> view_keepalive() const { return mapping_.view_keepalive(); }

  std::optional<HeaderReport> header_report() const;

  // Without a region the handle is one that append and publish refuse, and
  // last_error() says there is no region. A handle may write only until a
  // newer frame is begun in its slot: from then on append_stream,
  // reserve_stream and publish_frame refuse it.
  FrameHandle begin_frame();
  bool append_stream(FrameHandle& frame, std::uint32_t stream_id, const void* data,
                     std::uint64_t size, std::uint32_t elem_count);
  // Appends the head of a record of size data bytes and returns where the
  // caller writes them, before it publishes the frame; nullptr when the
  // handle is refused or the record does not fit, and nothing is written.
  std::uint8_t* reserve_stream(FrameHandle& frame, std::uint32_t stream_id, std::uint64_t size,
                               std::uint32_t elem_count);
  bool publish_frame(FrameHandle& frame, double sim_time);
  // For a caller handed something that is not a FrameHandle where a frame
  // was expected: records that and returns false.
  bool refuse_foreign_handle();

  // append_stream of a buffer whose buffer-protocol format is format (null
  // for none): refused when the format names an element type other than that
  // of the directory's stream of that id. A stream the directory lacks has no
  // type to compare, and takes the buffer as append_stream would.
  bool append_buffer(FrameHandle& frame, std::uint32_t stream_id, const void* data,
                     std::uint64_t size, std::uint32_t elem_count, const char* format);
  // append_stream of a stream of the directory only, and of a whole number of
  // its elements, as publish requires of each of its streams.
  bool append_known_stream(FrameHandle& frame, std::uint32_t stream_id, const void* data,
                           std::uint64_t size, std::uint32_t elem_count);
  // reserve_stream of count elements of dtype_code, which must be the
  // directory stream's; nullptr when it is not, when the size overflows or
  // when reserve_stream refuses.
  std::uint8_t* reserve_elements(FrameHandle& frame, std::uint32_t stream_id,
                                 std::uint32_t dtype_code, std::uint64_t count,
                                 std::uint32_t elem_count);

  const LastError& last_error() const { return last_error_; }

  // Begins, fills and publishes one frame: a record per entry, in order, each
  // with elem_count = size / bytes_per_elem of the first directory stream of
  // its id. False, with no frame begun, when an id is not in the directory, a
  // size is not a whole number of that stream's elements, a format names
  // another element type than the stream's, or the records do not fit one
  // frame; otherwise what publish_frame returns.
  bool publish(const StreamData* streams, std::size_t count, double sim_time);

  // poll_control and reap_stale_readers record why they failed (a server
  // used in a forked child) in last_error(), and clear it when they succeed.
  std::vector<ControlMessage> poll_control(std::uint32_t max_messages);
  std::vector<ReaderInfo> snapshot_readers() const;
  // Returns the number of slots freed.
  std::uint32_t reap_stale_readers(std::uint64_t now_ticks, std::uint64_t timeout_ticks);

 private:
  // Whether the calling process is the one that created the region; if not,
  // records why. A forked child inherits the server, but the region's
  // producer lock stays with the parent (platform/producer_lock.h), so the
  // child must neither write nor drain: once the parent is gone another
  // producer may own the region.
  bool in_creating_process();
  // The directory's stream of an id, or nullptr; the first of that id.
  const StreamSpec* directory_stream(std::uint32_t stream_id) const;
  // Whether a buffer of format may fill stream_id; if not, records why.
  bool format_fits(std::uint32_t stream_id, const char* format);
  // Whether the handle was begun on the region this server holds and is its
  // slot's newest frame; if not, records why.
  bool accepts(const FrameHandle& frame);
  std::uint32_t take_frame_number();
  ReaderSlotArea own_reader_slots() const;
  // Whether an append or reservation of size data bytes goes ahead; if so the
  // frame's slot is marked as changing, and if not the reason is recorded.
  bool prepare_record(FrameHandle& frame, std::uint32_t stream_id, std::uint64_t size);
  void wake_frame_waiters() const;
  // The elem_count a record of size bytes of stream_id carries, or nothing
  // when the directory has no such stream or size is no whole number of its
  // elements; the reason is then the last error.
  std::optional<std::uint32_t> elem_count_of(std::uint32_t stream_id, std::uint64_t size);

  SharedMapping mapping_;
  RegionHeader* header_ = nullptr;
  // Geometry as this server laid it out. Clients map the region writable, so
  // the producer never takes its own frame or reader-slot geometry back from
  // the header.
  std::uint32_t frames_offset_ = 0;
  std::uint32_t readers_offset_ = 0;
  std::uint32_t reader_slots_ = 0;
  std::uint32_t slots_ = 0;
  std::uint32_t slot_stride_ = 0;
  std::uint32_t frame_bytes_cap_ = 0;
  std::vector<std::uint8_t> static_dir_;
  std::uint64_t session_id_ = 0;
  // The process that created the region: 0 without one.
  std::uint64_t creator_pid_ = 0;
  std::vector<StreamSpec> streams_;
  std::uint64_t generation_ = 0;
  ChecksumPolicy checksum_;
  SlotWriters writers_{0};
  WakeChannel wake_;
  ProducerLock lock_;
  LastError last_error_;
};

}  // namespace vorn
