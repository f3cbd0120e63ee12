// Both sides of "ring tail" and "ring head"; see region/PROTOCOL.md,
// "Control rings".
//
// Design: each ring has one writer, the client holding its slot, and one
// reader, the server. The writer owns tail and the bytes from tail up to
// head + C; the reader owns head and the bytes from head up to tail.
// - The writer stores a record's bytes (a filler or a message) before it
//   stores the new tail with release; the reader loads tail with acquire
//   before it reads any record, so every record below tail is whole.
// - The reader copies messages out before it stores the new head with
//   release; the writer loads head with acquire before it decides there is
//   room, so it never overwrites bytes the reader is still copying.
// - Each side loads its own position relaxed. It stored it last itself, or the
//   ring changed hands, and then the previous holder's release of the slot
//   (the in_use release store) came before the new holder's claim.
// Ring bytes are untrusted: positions that break head <= tail <= head + C, or
// records that do not lead from head to tail, make the ring corrupt, and every
// read and write is kept inside the ring's control_per_reader bytes.
#include "region/control_ring.h"

#include <cstring>
#include <optional>

#include "platform/clock.h"
#include "region/atomic_field.h"
#include "region/layout.h"
#include "region/records.h"

namespace vorn {

namespace {

// The header fields that place the rings, read once per call so that one call
// never mixes two geometries of a region created anew meanwhile.
struct RingGeometry {
  std::uint32_t offset = 0;
  std::uint32_t stride = 0;
  std::uint32_t size = 0;

  bool has_rings() const { return size >= kControlRingHeadBytes && size <= stride; }
  std::uint64_t capacity() const { return std::uint64_t{size} - kControlRingHeadBytes; }
};

struct Ring {
  ControlRingHead* positions = nullptr;
  std::uint8_t* bytes = nullptr;
};

RingGeometry ring_geometry(const RegionHeader& header) {
  RingGeometry geometry;
  geometry.offset = load_relaxed(header.control_offset);
  geometry.stride = load_relaxed(header.control_stride);
  geometry.size = load_relaxed(header.control_per_reader);
  return geometry;
}

std::optional<Ring> ring_at(RegionView region, const RingGeometry& geometry, std::uint32_t index) {
  const std::uint64_t offset = area_offset(geometry.offset, index, geometry.stride);
  Ring ring;
  ring.positions = region.at<ControlRingHead>(offset);
  ring.bytes = region.bytes(offset, geometry.size);
  if (ring.positions == nullptr || ring.bytes == nullptr) return std::nullopt;
  return ring;
}

// A hostile position can put a record at any byte, so headers are copied, not
// dereferenced.
RecordHeader read_record_header(const std::uint8_t* at) {
  RecordHeader header;
  std::memcpy(&header, at, sizeof header);
  return header;
}

void write_record_header(std::uint8_t* at, std::uint32_t type, std::uint32_t length) {
  const RecordHeader header{type, length};
  std::memcpy(at, &header, sizeof header);
}

// Walks ring `index` from head to tail, appending its messages to `out` until
// it holds max_messages. The position reached, or nullopt when the ring is
// corrupt.
std::optional<std::uint64_t> walk_ring(RegionView region, const RingGeometry& geometry,
                                       const Ring& ring, std::uint32_t index, std::uint64_t head,
                                       std::uint64_t tail, std::uint32_t max_messages,
                                       std::vector<ControlMessage>& out) {
  const std::uint64_t capacity = geometry.capacity();
  if (tail < head || tail - head > capacity) return std::nullopt;
  // Past this point tail > head whenever the loop runs, so capacity > 0.
  std::uint64_t position = head;
  while (position != tail && out.size() < max_messages) {
    const std::uint64_t offset = kControlRingHeadBytes + position % capacity;
    const std::uint64_t room = geometry.size - offset;
    // A gap too small for a header, or a filler, runs to the end of the area.
    std::uint64_t step = room;
    std::optional<RecordHeader> message;
    if (room >= sizeof(RecordHeader)) {
      const RecordHeader record = read_record_header(ring.bytes + offset);
      const std::uint64_t size = record_bytes(record.length);
      if (size <= room) {
        step = size;
        if (record.type != kRecordFiller) message = record;
      } else if (record.type != kRecordFiller) {
        return std::nullopt;
      }
    }
    if (step > tail - position) return std::nullopt;
    if (message) {
      const char* data = reinterpret_cast<const char*>(ring.bytes + offset + sizeof(RecordHeader));
      out.push_back(
          {current_reader_id(region, index), message->type, std::string(data, message->length)});
    }
    position += step;
  }
  return position;
}

}  // namespace

Error enqueue_control(RegionView region, ReaderClaim& claim, std::uint32_t type, const void* data,
                      std::uint64_t length) {
  const RegionHeader* header = region.header();
  if (header == nullptr) return fail(ErrorCode::kClientNotOpen);
  const RingGeometry geometry = ring_geometry(*header);
  if (!geometry.has_rings()) return fail(ErrorCode::kNoControlRings);
  const auto slots_full = [header] {
    const std::uint32_t count = load_relaxed(header->reader_slots);
    return count == 0 ? fail(ErrorCode::kNoReaderSlots) : fail(ErrorCode::kReaderSlotsFull, count);
  };
  if (!claim_reader_slot(region, claim)) return slots_full();
  // Before any capacity test: a refused message is still a sign of life. A
  // slot taken since the claim was checked is claimed afresh, which stamps it.
  if (!stamp_reader_slot(region, claim, now_ns(), nullptr) && !claim_reader_slot(region, claim)) {
    return slots_full();
  }

  const std::optional<Ring> ring = ring_at(region, geometry, claim.index);
  if (!ring) return fail(ErrorCode::kControlRingOutsideRegion);
  const std::uint64_t capacity = geometry.capacity();
  // The longest data whose padded record still fits the data area.
  const std::uint64_t whole_blocks = capacity & ~std::uint64_t{15};
  const std::uint64_t most_data = whole_blocks >= 16 ? whole_blocks - sizeof(RecordHeader) : 0;
  if (length > UINT32_MAX || record_bytes(length) > capacity) {
    return fail(ErrorCode::kControlMessageTooLong, length, most_data);
  }
  const std::uint64_t head = load_acquire(ring->positions->head);  // sync: ring head
  std::uint64_t tail = load_relaxed(ring->positions->tail);
  // A corrupt ring takes nothing until the server's drain resets it.
  if (tail < head || tail - head > capacity) return fail(ErrorCode::kControlRingCorrupt);
  const std::uint64_t record = record_bytes(length);
  const auto ring_full = [&] {
    return fail(ErrorCode::kControlRingFull, record, capacity - (tail - head));
  };
  // Also refuses every record when capacity is 0, before the modulo below.
  if (tail - head + record > capacity) return ring_full();

  std::uint64_t offset = kControlRingHeadBytes + tail % capacity;
  const std::uint64_t gap = geometry.size - offset;
  // Room for the record implies room for a shorter gap, so the gap is always taken.
  if (record > gap) {
    if (gap >= sizeof(RecordHeader)) {
      const auto filler_length = static_cast<std::uint32_t>(gap - sizeof(RecordHeader));
      write_record_header(ring->bytes + offset, kRecordFiller, filler_length);
    }
    tail += gap;
    store_release(ring->positions->tail, tail);  // sync: ring tail
    // The filler stays committed; the next attempt starts at the data area's start.
    if (tail - head + record > capacity) return ring_full();
    offset = kControlRingHeadBytes;
  }
  write_record_header(ring->bytes + offset, type, static_cast<std::uint32_t>(length));
  if (length != 0) std::memcpy(ring->bytes + offset + sizeof(RecordHeader), data, length);
  store_release(ring->positions->tail, tail + record);  // sync: ring tail
  return {};
}

bool drain_control(RegionView region, std::uint32_t max_messages,
                   std::vector<ControlMessage>& out) {
  out.clear();
  const RegionHeader* header = region.header();
  if (header == nullptr) return false;
  const RingGeometry geometry = ring_geometry(*header);
  if (!geometry.has_rings()) return true;

  bool intact = true;
  for (std::uint32_t i = 0; i < reader_slot_count(region); ++i) {
    const std::optional<Ring> ring = ring_at(region, geometry, i);
    if (!ring) continue;
    const std::uint64_t head = load_relaxed(ring->positions->head);
    const std::uint64_t tail = load_acquire(ring->positions->tail);  // sync: ring tail
    if (head == tail) continue;
    const std::optional<std::uint64_t> reached =
        walk_ring(region, geometry, *ring, i, head, tail, max_messages, out);
    if (!reached) intact = false;
    const std::uint64_t new_head = reached.value_or(tail);
    if (new_head != head) store_release(ring->positions->head, new_head);  // sync: ring head
  }
  return intact;
}

}  // namespace vorn
