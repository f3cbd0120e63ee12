// Region creation and teardown.
//
// Design: creation runs in named steps, in this order.
// 1. write_header: field by field, magic first, so a reader mapping the region
//    meanwhile sees a header whose geometry is still zero, which the header
//    tests reject.
// 2. write_directory: the directory, static_bytes and static_hash are in place
//    before static_gen is incremented (sync: directory written), which a
//    client's refresh brackets its walk with.
// The header's session_id is zeroed before anything else changes and stored
// last, once every step is done (sync: session changing, session written):
// a reader that finds it non-zero and unchanged across a read saw one whole
// creation (region/PROTOCOL.md, "Sessions").
// 3. reset_reader_slots, reset_control_rings, reset_frame_slots: every address
//    comes from the Layout this server computed and mapped whole, never from
//    the header it has just written. Clients map the region writable and
//    another creator may rewrite the same header at any moment, so a count,
//    offset or stride read back could point anywhere; the server's own
//    geometry always lies inside its view. reset_frame_slots marks every
//    frame slot as changing before it rewrites the slot's header (see
//    frame_publication.cpp), so a reader still holding a frame of memory
//    reused from an earlier region sees the change.
// Before any of these, the server takes the region's producer lock
// (platform/producer_lock.h): while another producer holds it, creation
// writes nothing and fails, so a live producer is never reset under its
// consumers. The producer's process id is the header's producer_pid, written
// into a new object before its name appears and again by write_header; it is
// what lets readers trust the extension fields (region/trust_anchor.h).
#include "producer/server.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "checksum/checksum.h"
#include "platform/access_group.h"
#include "platform/process_identity.h"
#include "platform/region_state.h"
#include "platform/unique_id.h"
#include "region/atomic_field.h"
#include "region/region_name.h"
#include "region/write_sequence.h"

namespace vorn {

namespace {

// Distinguishes every region a server of this process has created, so a frame
// handle is tied to one region of one server.
std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The refusals that need no layout. A ring needs room for its two positions;
// smaller non-zero sizes are refused rather than left for every ring operation
// to guard against.
Error check_config(std::string_view name, const RegionConfig& config) {
  if (const Error refused = check_region_name(name); !refused.ok()) return refused;
  if (config.slots == 0) return fail(ErrorCode::kZeroSlots);
  if (config.frame_bytes_cap == 0) return fail(ErrorCode::kZeroFrameBytesCap);
  if (config.control_per_reader != 0 && config.control_per_reader < kControlRingHeadBytes) {
    return fail(ErrorCode::kControlRingTooSmall, config.control_per_reader, kControlRingHeadBytes);
  }
  return {};
}

Error check_group(std::string_view group) {
  if (group.empty()) return {};
  switch (check_access_group(group)) {
    case GroupCheck::kUsable:
      return {};
    case GroupCheck::kUnknown:
      return fail(ErrorCode::kGroupUnknown);
    case GroupCheck::kNotMember:
      return fail(ErrorCode::kGroupNotJoined);
  }
  return fail(ErrorCode::kGroupUnknown);
}

// Two streams of one id, or of one name as readers key it (up to its first NUL
// byte), would leave a reader unable to tell their records apart. The error
// names the first repeat; a repeated name is also left in name.
Error repeated_stream(const std::vector<StreamSpec>& streams, std::string_view& name) {
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string_view key(streams[i].name.c_str());
    for (std::size_t j = 0; j < i; ++j) {
      if (streams[i].id == streams[j].id) {
        return fail(ErrorCode::kDuplicateStreamId, streams[i].id);
      }
      if (key == std::string_view(streams[j].name.c_str())) {
        name = key;
        return fail(ErrorCode::kDuplicateStreamName);
      }
    }
  }
  return Error{};
}

std::uint32_t producer_pid() { return static_cast<std::uint32_t>(current_process_id()); }

// Every field through an atomic store, since clients may be loading them while
// a creation rewrites the header of a region they hold: first session_id
// zeroed, then each other field in address order, then the header written
// from magic on, all but session_id, which creation stores last. The
// features word, which base-format producers never write, is written either
// way: memory reused from an earlier region may hold its bits.
void write_header(RegionHeader& header, const Layout& layout, const RegionConfig& config) {
  store_relaxed(header.session_id, std::uint64_t{0});
  fence_release();  // sync: session changing
  store_relaxed(header.magic, std::uint64_t{0});
  for (std::uint32_t* word :
       {&header.version_major, &header.version_minor, &header.endian_tag, &header.producer_pid}) {
    store_relaxed(*word, 0U);
  }
  store_relaxed(header.static_gen, 0U);
  store_relaxed(header.static_hash, std::uint64_t{0});
  for (std::uint32_t* word :
       {&header.static_offset, &header.static_bytes_cap, &header.static_bytes, &header.slots,
        &header.slot_stride, &header.frames_offset, &header.frame_bytes_cap, &header.reader_slots,
        &header.reader_stride, &header.readers_offset, &header.control_offset,
        &header.control_per_reader, &header.control_stride, &header.publications}) {
    store_relaxed(*word, 0U);
  }
  store_relaxed(header.frame_seq, std::uint64_t{0});
  store_relaxed(header.last_published, 0U);
  store_relaxed(header.readers_connected, 0U);
  store_relaxed(header.write_index, 0U);

  store_relaxed(header.magic, kRegionMagic);
  store_relaxed(header.version_major, kVersionMajor);
  store_relaxed(header.version_minor, kVersionMinor);
  store_relaxed(header.endian_tag, kEndianTag);
  store_relaxed(header.features, kFeaturePublicationCounter | checksum_features(config.checksum));
  store_relaxed(header.static_offset, kStaticOffset);
  store_relaxed(header.static_bytes_cap, layout.static_area_size);
  store_relaxed(header.slots, config.slots);
  store_relaxed(header.slot_stride, layout.slot_stride);
  store_relaxed(header.frames_offset, layout.frames_offset);
  store_relaxed(header.frame_bytes_cap, config.frame_bytes_cap);
  store_relaxed(header.reader_slots, config.reader_slots);
  store_relaxed(header.reader_stride, layout.reader_stride);
  store_relaxed(header.readers_offset, layout.readers_offset);
  store_relaxed(header.control_offset, layout.control_offset);
  store_relaxed(header.control_per_reader, config.control_per_reader);
  store_relaxed(header.control_stride, layout.control_stride);
  store_release(header.producer_pid, producer_pid());  // sync: anchor set
}

void write_directory(RegionHeader& header, std::uint8_t* base,
                     const std::vector<std::uint8_t>& directory) {
  if (directory.empty()) return;
  std::memcpy(base + kStaticOffset, directory.data(), directory.size());
  store_relaxed(header.static_bytes, static_cast<std::uint32_t>(directory.size()));
  store_relaxed(header.static_hash, hash64(base + kStaticOffset, directory.size()));
  fetch_add(header.static_gen, 1U);  // sync: directory written
}

void reset_reader_slots(std::uint8_t* base, const Layout& layout, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    auto& slot = *reinterpret_cast<ReaderSlot*>(base + layout.readers_offset +
                                                std::uint64_t{i} * layout.reader_stride);
    store_relaxed(slot.reader_id, std::uint64_t{0});
    store_relaxed(slot.heartbeat, std::uint64_t{0});
    store_relaxed(slot.last_frame_seen, std::uint64_t{0});
    store_relaxed(slot.write_seq_mark, std::uint64_t{0});
    store_relaxed(slot.in_use, 0U);
  }
}

// Memory reused from an older region of the same name holds its old ring
// positions; a new region starts with every ring empty.
void reset_control_rings(std::uint8_t* base, const Layout& layout, const RegionConfig& config) {
  if (config.control_per_reader == 0) return;
  for (std::uint32_t i = 0; i < config.reader_slots; ++i) {
    auto& ring = *reinterpret_cast<ControlRingHead*>(base + layout.control_offset +
                                                     std::uint64_t{i} * layout.control_stride);
    store_relaxed(ring.head, std::uint64_t{0});
    store_relaxed(ring.tail, std::uint64_t{0});
  }
}

void reset_frame_slots(std::uint8_t* base, const Layout& layout, std::uint32_t count,
                       std::uint64_t session_id) {
  for (std::uint32_t i = 0; i < count; ++i) {
    auto& slot = *reinterpret_cast<FrameSlotHeader*>(base + layout.frames_offset +
                                                     std::uint64_t{i} * layout.slot_stride);
    mark_slot_changing(slot);
    store_relaxed(slot.session_id, session_id);
    store_relaxed(slot.frame_seq, std::uint64_t{0});
    store_relaxed(slot.sim_time_bits, std::uint64_t{0});
    store_relaxed(slot.payload_bytes, 0U);
    store_relaxed(slot.tlv_count, 0U);
    store_relaxed(slot.checksum, 0U);
    store_relaxed(slot.checksum_skipped, 0U);
  }
}

}  // namespace

bool Server::create(std::string_view name, const RegionConfig& config,
                    std::vector<StreamSpec> streams, std::string_view group) {
  streams_ = std::move(streams);
  destroy();
  const Error refused = check_config(name, config);
  if (!refused.ok()) return last_error_.set(refused, name);
  const Error group_refused = check_group(group);
  if (!group_refused.ok()) return last_error_.set(group_refused, group);
  std::string_view repeated_name;
  const Error repeated = repeated_stream(streams_, repeated_name);
  if (!repeated.ok()) return last_error_.set(repeated, repeated_name);
  static_dir_ = serialize_static_dir(streams_);
  if (config.static_bytes_cap != 0 && config.static_bytes_cap < static_dir_.size()) {
    return last_error_.set(
        fail(ErrorCode::kDirectoryTooLarge, static_dir_.size(), config.static_bytes_cap));
  }
  const std::optional<Layout> layout =
      compute_layout(config.slots, config.reader_slots, config.static_bytes_cap,
                     config.frame_bytes_cap, config.control_per_reader, static_dir_.size());
  if (!layout) {
    destroy();
    return last_error_.set(fail(ErrorCode::kRegionTooLarge, config.slots, config.frame_bytes_cap,
                                config.reader_slots, config.control_per_reader));
  }
  if (!mapping_.create(name, layout->region_size, looks_like_a_region,
                       region_identity_mark(producer_pid())) ||
      mapping_.size() < layout->region_size) {
    destroy();
    const RegionState found = region_state(name, looks_like_a_region);
    if (found.presence == RegionPresence::kHeld && found.size != 0 &&
        found.size < layout->region_size) {
      return last_error_.set(fail(ErrorCode::kRegionInUseSmaller, found.size, layout->region_size),
                             name);
    }
    return last_error_.set(fail(ErrorCode::kRegionNotCreated, layout->region_size), name);
  }
  if (!lock_.take(mapping_, name)) {
    const auto& held = *reinterpret_cast<const RegionHeader*>(mapping_.base());
    const std::uint32_t holder = load_relaxed(held.producer_pid);
    destroy();
    return last_error_.set(fail(ErrorCode::kRegionHeld, holder), name);
  }
  // Only now, so that a refused creation never changes a live producer's
  // region.
  if (!apply_access_group(mapping_, group)) {
    destroy();
    return last_error_.set(fail(ErrorCode::kGroupNotApplied), name);
  }

  std::uint8_t* const base = mapping_.base();
  RegionHeader& header = *reinterpret_cast<RegionHeader*>(base);
  session_id_ = make_unique_id();
  write_header(header, *layout, config);
  write_directory(header, base, static_dir_);
  reset_reader_slots(base, *layout, config.reader_slots);
  reset_control_rings(base, *layout, config);
  reset_frame_slots(base, *layout, config.slots, session_id_);
  store_release(header.session_id, session_id_);  // sync: session written

  header_ = &header;
  frames_offset_ = layout->frames_offset;
  readers_offset_ = layout->readers_offset;
  reader_slots_ = config.reader_slots;
  slots_ = config.slots;
  slot_stride_ = layout->slot_stride;
  frame_bytes_cap_ = config.frame_bytes_cap;
  generation_ = next_generation();
  creator_pid_ = current_process_id();
  checksum_ = ChecksumPolicy(config.checksum);
  writers_ = SlotWriters(config.slots);
  // A channel that cannot be had leaves waiters sleeping in slices; frames are
  // published all the same.
  wake_.open(name);
  last_error_.clear();
  return true;
}

void Server::destroy() {
  header_ = nullptr;
  frames_offset_ = 0;
  readers_offset_ = 0;
  reader_slots_ = 0;
  slots_ = 0;
  slot_stride_ = 0;
  frame_bytes_cap_ = 0;
  session_id_ = 0;
  creator_pid_ = 0;
  generation_ = 0;
  checksum_ = ChecksumPolicy();
  writers_ = SlotWriters(0);
  wake_.close();
  lock_.release();
  static_dir_.clear();
  mapping_.release_detaching_views();
}

std::optional<HeaderReport> Server::header_report() const {
  if (header_ == nullptr) return std::nullopt;
  return read_header_report(*header_);
}

}  // namespace vorn
