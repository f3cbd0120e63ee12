// The shared region's fixed-layout records: the region header at offset 0 and
// the header at the start of every frame slot.
//
// Layout of a region, in address order (every area starts on a 64-byte
// boundary): RegionHeader (128 bytes), the static area holding the stream
// directory, the reader slots, one control ring per reader slot, and the frame
// slots, each a FrameSlotHeader followed by its payload area.
//
// Ownership: every header field is written by the server that created the
// region, during creation, except the counters named below. Every field is
// loaded and stored through atomic_field.h, the ones written only at creation
// included, since a creation anew may rewrite them while clients read them;
// the orderings are told in region/PROTOCOL.md. Creation stores session_id
// last (region/PROTOCOL.md, "Sessions").
//
// Extensions live only in bytes that readers of the base format never look at:
// the header's features, publications and frame_waiters words, and a frame
// slot's frame_number, write_seq and checksum_skipped. A producer of the base
// format never writes them, so over memory that once held one of our regions
// it may leave our values behind. The header's producer_pid is the trust
// anchor: this producer writes its process id there before the name appears,
// a base-format producer writes 0 there at creation, and our readers trust the
// extensions only while it is non-zero (region/PROTOCOL.md, "Trust anchor").
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the region format is little-endian and is mapped in place");

namespace vorn {

inline constexpr std::uint64_t kRegionMagic = 0x4B41564F5F53484DULL;
inline constexpr std::uint32_t kVersionMajor = 2;
inline constexpr std::uint32_t kVersionMinor = 0;
inline constexpr std::uint32_t kEndianTag = 0x01020304U;
inline constexpr std::uint32_t kStaticOffset = 128;
inline constexpr std::uint32_t kReaderStride = 64;
inline constexpr std::uint32_t kFrameSlotHeaderBytes = 64;
inline constexpr std::uint64_t kMaxRegionBytes = 0xFFFFFFFFULL;

// RegionHeader::features: the producer keeps every slot's write_seq and does
// not write payload checksums; readers verify frames by write_seq alone.
inline constexpr std::uint32_t kFeatureNoChecksum = 1U << 0;
// RegionHeader::features: the producer hashes a payload only while some reader
// needs the checksum (region/PROTOCOL.md, "Checksums on demand"); a slot whose
// checksum_skipped is 1 is verified by its write_seq.
inline constexpr std::uint32_t kFeatureAutoChecksum = 1U << 1;
// RegionHeader::features: the producer adds 1 to publications after each
// store of last_published, and waiters sleep on that word.
inline constexpr std::uint32_t kFeaturePublicationCounter = 1U << 2;

struct RegionHeader {
  std::uint64_t magic;               // creation
  std::uint32_t version_major;       // creation
  std::uint32_t version_minor;       // creation
  std::uint32_t endian_tag;          // creation
  std::uint32_t producer_pid;        // creation, before the name appears; 0 from base producers
  std::uint64_t session_id;          // creation: 0 first, the new id last
  std::uint32_t static_gen;          // creation; atomic increment once the directory is in place
  std::uint32_t features;            // creation; kFeature* bits, 0 from producers without them
  std::uint64_t static_hash;         // creation
  std::uint32_t static_offset;       // creation
  std::uint32_t static_bytes_cap;    // creation
  std::uint32_t static_bytes;        // creation
  std::uint32_t slots;               // creation
  std::uint32_t slot_stride;         // creation
  std::uint32_t frames_offset;       // creation
  std::uint32_t frame_bytes_cap;     // creation
  std::uint32_t reader_slots;        // creation
  std::uint32_t reader_stride;       // creation
  std::uint32_t readers_offset;      // creation
  std::uint32_t control_offset;      // creation
  std::uint32_t control_per_reader;  // creation
  std::uint32_t control_stride;      // creation
  std::uint32_t publications;        // atomic; publish_frame (increment after last_published)
  std::uint64_t frame_seq;           // atomic; publish_frame (fetch-and-add)
  std::uint32_t last_published;      // atomic; publish_frame (release store)
  std::uint32_t readers_connected;   // atomic; clients (claim, release), server (reaping)
  std::uint32_t write_index;    // atomic; begin_frame (compare-and-swap, region/frame_numbers.h)
  std::uint32_t frame_waiters;  // atomic; clients waiting for a frame (increment, decrement)
};

static_assert(std::is_standard_layout_v<RegionHeader>);
static_assert(sizeof(RegionHeader) == 128);
static_assert(offsetof(RegionHeader, magic) == 0);
static_assert(offsetof(RegionHeader, version_major) == 8);
static_assert(offsetof(RegionHeader, version_minor) == 12);
static_assert(offsetof(RegionHeader, endian_tag) == 16);
static_assert(offsetof(RegionHeader, producer_pid) == 20);
static_assert(offsetof(RegionHeader, session_id) == 24);
static_assert(offsetof(RegionHeader, static_gen) == 32);
static_assert(offsetof(RegionHeader, features) == 36);
static_assert(offsetof(RegionHeader, static_hash) == 40);
static_assert(offsetof(RegionHeader, static_offset) == 48);
static_assert(offsetof(RegionHeader, static_bytes_cap) == 52);
static_assert(offsetof(RegionHeader, static_bytes) == 56);
static_assert(offsetof(RegionHeader, slots) == 60);
static_assert(offsetof(RegionHeader, slot_stride) == 64);
static_assert(offsetof(RegionHeader, frames_offset) == 68);
static_assert(offsetof(RegionHeader, frame_bytes_cap) == 72);
static_assert(offsetof(RegionHeader, reader_slots) == 76);
static_assert(offsetof(RegionHeader, reader_stride) == 80);
static_assert(offsetof(RegionHeader, readers_offset) == 84);
static_assert(offsetof(RegionHeader, control_offset) == 88);
static_assert(offsetof(RegionHeader, control_per_reader) == 92);
static_assert(offsetof(RegionHeader, control_stride) == 96);
static_assert(offsetof(RegionHeader, publications) == 100);
static_assert(offsetof(RegionHeader, frame_seq) == 104);
static_assert(offsetof(RegionHeader, last_published) == 112);
static_assert(offsetof(RegionHeader, readers_connected) == 116);
static_assert(offsetof(RegionHeader, write_index) == 120);
static_assert(offsetof(RegionHeader, frame_waiters) == 124);

// Written only by the producer, every field through atomic_field.h since
// readers load them while a publication may be storing them. A reader trusts
// none of it as a group: the write sequence, or the payload checksum where the
// sequence is not kept, is what rejects a slot that changed while it was read
// (region/PROTOCOL.md).
struct FrameSlotHeader {
  std::uint64_t session_id;     // producer: at creation and at every publication
  std::uint64_t frame_seq;      // producer; atomic release store, just before write_seq
  std::uint64_t sim_time_bits;  // producer: the f64 sim_time's bits, so it is shared atomically
  std::uint32_t payload_bytes;  // producer
  std::uint32_t tlv_count;      // producer
  std::uint32_t checksum;       // producer; in a checksummed region stored after write_seq
  std::uint32_t frame_number;   // producer: the frame number published in the slot, stored before
                                // write_seq turns even; 0 where the producer does not keep it
  std::uint64_t write_seq;  // producer; atomic: odd while the slot changes, even once published,
                            // 0 where the producer does not keep it
  std::uint32_t checksum_skipped;  // producer; atomic: 1 when this publication carries no checksum
                                   // (checksum 0), stored before write_seq turns even
  std::uint8_t reserved1[12];      // nobody
};

static_assert(std::is_standard_layout_v<FrameSlotHeader>);
static_assert(sizeof(FrameSlotHeader) == kFrameSlotHeaderBytes);
static_assert(offsetof(FrameSlotHeader, session_id) == 0);
static_assert(offsetof(FrameSlotHeader, frame_seq) == 8);
static_assert(offsetof(FrameSlotHeader, sim_time_bits) == 16);
static_assert(offsetof(FrameSlotHeader, payload_bytes) == 24);
static_assert(offsetof(FrameSlotHeader, tlv_count) == 28);
static_assert(offsetof(FrameSlotHeader, checksum) == 32);
static_assert(offsetof(FrameSlotHeader, frame_number) == 36);
static_assert(offsetof(FrameSlotHeader, write_seq) == 40);
static_assert(offsetof(FrameSlotHeader, checksum_skipped) == 48);
static_assert(offsetof(FrameSlotHeader, reserved1) == 52);

}  // namespace vorn
