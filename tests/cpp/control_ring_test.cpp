/*
 * Exercises the per-reader control rings through which clients send typed messages.
 * enqueue_control claims a reader slot if the claim has none, then appends a record to that slot's
 * ring. drain_control walks the rings in slot order and tags each record with the id currently
 * held in its slot. Each ring holds a 16-byte head and tail pair and then a data area. A record is
 * an 8-byte type and length head plus its data, rounded up to 16 bytes, and type 0 records are
 * never delivered. The tests cover capacity limits, wrapping with and without fillers, partial
 * drains, slot reuse, views that cut a ring off, corrupted rings and a two-thread stress run.
 */
#include "region/control_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "region/atomic_field.h"
#include "region/reader_slots.h"
#include "support/guarded_region.h"

namespace vorn {
namespace {

using testing::GuardedRegion;

// Bytes that differ with the message's sequence number and position, so that
// a message delivered out of order, twice or torn does not compare equal.
std::string payload(std::uint64_t seq, std::uint64_t length) {
  std::string bytes(length, '\0');
  for (std::uint64_t i = 0; i < length; ++i) {
    // Example: message 1 starts with byte (131 + 0 + 1) & 0xFF = 132, and its next byte is 139.
    bytes[i] = static_cast<char>((seq * 131 + i * 7 + 1) & 0xFF);
  }
  return bytes;
}

// Wraps enqueue_control for tests that only need to know whether the message was accepted; a fresh
// claim gets a reader slot on its first send.
bool send(const GuardedRegion& region, ReaderClaim& claim, std::uint32_t type,
          const std::string& data) {
  return enqueue_control(region.view(), claim, type, data.data(), data.size()).ok();
}

// Mirrors the ring's record sizing: an 8-byte head plus the data, rounded up to 16. Length 200
// gives 223 & ~15 = 208, and an empty message still takes 16.
std::uint64_t record_size(std::uint64_t length) { return (length + 23) & ~std::uint64_t{15}; }

// Writes a record head by hand in host byte order: the type in the first 4 bytes, the data length
// in the next 4. Tests use it to fake fillers and half-written or corrupt records.
void write_record_head(std::uint8_t* at, std::uint32_t type, std::uint32_t length) {
  std::memcpy(at, &type, 4);
  std::memcpy(at + 4, &length, 4);
}

// One ring size and message length, with the expected error, the tail afterwards and whether the
// attempt leaves a reader slot claimed. control_stride, when set, is passed to GuardedRegion as
// the spacing between rings.
struct CapacityCase {
  const char* name;
  std::uint32_t control_per_reader;
  std::optional<std::uint32_t> control_stride;
  std::uint64_t length;
  ErrorCode outcome;  // kNone: accepted
  std::uint64_t tail_after;
  bool claims_a_slot;
};

// Names each case after its name field in test output.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class RingCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(RingCapacity, an_empty_ring_takes_exactly_the_records_that_fit_its_data_area) {
  const CapacityCase& c = GetParam();
  GuardedRegion region(1, c.control_per_reader, c.control_stride);
  ASSERT_TRUE(region.ok());
  const std::uint32_t stride = region.header().control_stride;
  // Snapshot of the whole ring, so that a refused message can be shown to leave every byte
  // unchanged.
  const std::vector<std::uint8_t> ring_before(region.ring_bytes(0), region.ring_bytes(0) + stride);
  // Lengths beyond what a test can allocate must be refused before the data is read.
  const std::string data = payload(1, c.length <= 8192 ? c.length : 0);

  const bool accepted = c.outcome == ErrorCode::kNone;
  ReaderClaim claim;
  EXPECT_EQ(enqueue_control(region.view(), claim, 0x3000, data.data(), c.length).code, c.outcome);
  EXPECT_EQ(region.header().readers_connected, c.claims_a_slot ? 1U : 0U);
  // The positions can only be read when both the stride and the ring hold the 16 head bytes.
  if (stride >= kControlRingHeadBytes && c.control_per_reader >= kControlRingHeadBytes) {
    EXPECT_EQ(region.ring(0).tail, c.tail_after);
  }
  if (!accepted) {
    const std::vector<std::uint8_t> ring_after(region.ring_bytes(0), region.ring_bytes(0) + stride);
    EXPECT_EQ(ring_after, ring_before);
  }

  // A refused enqueue must leave nothing for the drain to find, and an accepted one must leave
  // exactly one record, after which head has caught up with tail.
  std::vector<ControlMessage> out;
  EXPECT_TRUE(drain_control(region.view(), 256, out));
  if (accepted) {
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].reader_id, claim.id);
    EXPECT_EQ(out[0].type, 0x3000U);
    EXPECT_EQ(out[0].data, data);
    EXPECT_EQ(region.ring(0).head, region.ring(0).tail);
  } else {
    EXPECT_TRUE(out.empty());
  }
  EXPECT_TRUE(region.guards_intact());
}

// The data area is control_per_reader - 16. With 4096 bytes it is 4080: length 4072 takes 4072 + 8
// = 4080 and fits exactly, while 4073 needs 4096. With 100 bytes it is 84: length 72 takes 80 and
// length 73 takes 96. A 16-byte ring has no data area but still claims a slot; rings of 0 or 8
// bytes, or wider than their stride, count as no rings and claim nothing.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RingCapacity,
    ::testing::Values(
        CapacityCase{
            "largest_record_fills_the_data_area", 4096, {}, 4072, ErrorCode::kNone, 4080, true},
        CapacityCase{
            "one_byte_more_is_refused", 4096, {}, 4073, ErrorCode::kControlMessageTooLong, 0, true},
        CapacityCase{"empty_message_takes_16_bytes", 4096, {}, 0, ErrorCode::kNone, 16, true},
        CapacityCase{"largest_u32_length_is_refused",
                     4096,
                     {},
                     UINT32_MAX,
                     ErrorCode::kControlMessageTooLong,
                     0,
                     true},
        CapacityCase{"length_beyond_u32_is_refused",
                     4096,
                     {},
                     1ULL << 32,
                     ErrorCode::kControlMessageTooLong,
                     0,
                     true},
        CapacityCase{"odd_ring_takes_its_largest_record", 100, {}, 72, ErrorCode::kNone, 80, true},
        CapacityCase{"odd_ring_refuses_one_byte_more",
                     100,
                     {},
                     73,
                     ErrorCode::kControlMessageTooLong,
                     0,
                     true},
        CapacityCase{"ring_without_data_area_refuses_everything",
                     16,
                     {},
                     0,
                     ErrorCode::kControlMessageTooLong,
                     0,
                     true},
        CapacityCase{"region_without_rings", 0, {}, 0, ErrorCode::kNoControlRings, 0, false},
        CapacityCase{
            "ring_too_small_for_its_positions", 8, {}, 0, ErrorCode::kNoControlRings, 0, false},
        CapacityCase{"ring_larger_than_its_stride", 4096, 64, 0, ErrorCode::kNoControlRings, 0,
                     false}),
    [](const ::testing::TestParamInfo<CapacityCase>& info) { return info.param.name; });

// "hidden" takes 16 bytes and the empty type-9 message another 16, so both positions end at 32
// while only the type-9 message is returned.
TEST(ControlRing, a_type_zero_message_is_accepted_but_never_delivered) {
  GuardedRegion region(1, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  ASSERT_TRUE(send(region, claim, 0, "hidden"));
  ASSERT_TRUE(send(region, claim, 9, ""));
  std::vector<ControlMessage> out;
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].type, 9U);
  EXPECT_TRUE(out[0].data.empty());
  EXPECT_EQ(region.ring(0).head, 32U);
  EXPECT_EQ(region.ring(0).tail, 32U);
}

TEST(ControlRing,
     a_refusal_after_the_wrap_leaves_the_filler_committed_and_the_next_send_starts_at_the_front) {
  GuardedRegion region(1, 256);  // data area of 240 bytes
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  std::vector<ControlMessage> out;
  ASSERT_TRUE(send(region, claim, 1, payload(1, 200)));  // 208-byte record
  // After this drain head is 208, leaving a 32-byte gap from 208 to the end of the data area at
  // 240.
  ASSERT_TRUE(drain_control(region.view(), 256, out));

  // 224 bytes fit the free space but not the 32-byte gap, and not the free
  // space that is left once the gap is skipped.
  EXPECT_FALSE(send(region, claim, 2, payload(2, 216)));
  // The writer laid a filler over the gap and stored tail = 240 before finding that the 208 free
  // bytes left cannot hold 224.
  EXPECT_EQ(region.ring(0).tail, 240U);
  EXPECT_EQ(region.ring(0).head, 208U);
  std::uint32_t filler[2];
  // The filler sits after the 16 position bytes, at data offset 208: type 0 with length 24, so
  // that with its own 8-byte head it covers all 32 gap bytes.
  std::memcpy(filler, region.ring_bytes(0) + 16 + 208, sizeof filler);
  EXPECT_EQ(filler[0], 0U);
  EXPECT_EQ(filler[1], 24U);

  // Draining consumes the filler without delivering anything.
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(region.ring(0).head, 240U);

  ASSERT_TRUE(send(region, claim, 3, payload(3, 216)));
  // Position 240 is offset 0 of the 240-byte data area, so the 224-byte record fits at the front
  // and tail moves to 464.
  EXPECT_EQ(region.ring(0).tail, 464U);
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].type, 3U);
  EXPECT_EQ(out[0].data, payload(3, 216));
  EXPECT_TRUE(region.guards_intact());
}

// A ring size, and whether its wraps leave gaps too short for an 8-byte filler head.
struct RoundTripCase {
  const char* name;
  std::uint32_t control_per_reader;
  bool short_gaps;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RingRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RingRoundTrip, mixed_sizes_arrive_intact_and_in_order_across_many_wraps) {
  const RoundTripCase& c = GetParam();
  constexpr std::uint64_t kMessages = 700;
  GuardedRegion region(1, c.control_per_reader);
  ASSERT_TRUE(region.ok());
  // longest is the largest message whose record fits: a capacity of 84 gives 80 - 8 = 72.
  const std::uint64_t capacity = c.control_per_reader - kControlRingHeadBytes;
  const std::uint64_t longest = (capacity & ~std::uint64_t{15}) - 8;

  ReaderClaim claim;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t random = 12345;
  std::uint64_t next_length = 0;
  bool saw_short_gap = false;
  std::vector<ControlMessage> out;
  // Checks every drained message against the order it was sent in: type and payload both derive
  // from the running count, so a message that is lost, duplicated, reordered or torn fails.
  auto drain_and_check = [&](std::uint32_t max_messages) {
    ASSERT_TRUE(drain_control(region.view(), max_messages, out));
    ASSERT_LE(out.size(), max_messages);
    for (const ControlMessage& message : out) {
      ASSERT_LT(received, sent);
      ASSERT_EQ(message.type, 1 + received % 1000);
      ASSERT_EQ(message.reader_id, claim.id);
      ASSERT_EQ(message.data, payload(received, message.data.size()));
      ++received;
    }
  };

  // Bounded, so that a ring that stops taking messages fails instead of hanging.
  for (int round = 0; sent < kMessages && round < 100000 && !HasFatalFailure(); ++round) {
    // A 64-bit linear congruential step. Its upper bits pick a length from 0 to longest, and the
    // sequence is the same on every run.
    random = random * 6364136223846793005ULL + 1442695040888963407ULL;
    next_length = (random >> 33) % (longest + 1);
    const std::uint64_t tail_before = region.ring(0).tail;
    if (send(region, claim, static_cast<std::uint32_t>(1 + sent % 1000),
             payload(sent, next_length))) {
      ++sent;
      // Any bytes tail advanced beyond the record itself are the gap skipped at a wrap. Because
      // tail counts gap bytes, each wrap restarts at data offset 0, so every gap is congruent to
      // the data area size modulo 16.
      const std::uint64_t skipped = region.ring(0).tail - tail_before - record_size(next_length);
      // A gap under 8 bytes has no room for a filler head and is skipped bare.
      saw_short_gap = saw_short_gap || (skipped > 0 && skipped < 8);
    } else {
      // A full ring is drained only a few messages at a time, so head and tail keep chasing each
      // other around the ring.
      drain_and_check(3);
    }
    // Small periodic drains keep the ring partly full between sends.
    if (sent % 7 == 0) drain_and_check(2);
  }
  for (int round = 0; received < sent && round < 1000 && !HasFatalFailure(); ++round) {
    drain_and_check(3);
  }

  EXPECT_EQ(received, kMessages);
  EXPECT_EQ(region.ring(0).head, region.ring(0).tail);
  // tail counts every byte, gaps included, so this requires at least ten passes over the data
  // area.
  EXPECT_GE(region.ring(0).tail, 10 * capacity);
  EXPECT_EQ(saw_short_gap, c.short_gaps);
  EXPECT_TRUE(region.guards_intact());
}

// The data areas are 84, 87, 89, 240 and 4080 bytes. The first two leave gaps of 4 and 7 bytes, 89
// leaves 9 bytes, which is room for a filler head, and the last two are multiples of 16.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RingRoundTrip,
    ::testing::Values(RoundTripCase{"gaps_of_4_bytes", 100, true},
                      RoundTripCase{"gaps_of_7_bytes", 103, true},
                      RoundTripCase{"gaps_of_9_bytes_carry_fillers", 105, false},
                      RoundTripCase{"multiple_of_16", 256, false},
                      RoundTripCase{"default_size", 4096, false}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Where a ring's tail sits before and after the writer skips the gap at the end of its data area.
struct CaughtMidWrapCase {
  const char* name;
  std::uint32_t control_per_reader;
  std::uint64_t tail_before_gap;
  std::uint64_t tail_after_gap;
};

void PrintTo(const CaughtMidWrapCase& c, std::ostream* os) { *os << c.name; }

class CaughtMidWrap : public ::testing::TestWithParam<CaughtMidWrapCase> {};

// The writer stores tail once after skipping the gap and again after the
// record; a drain that runs in between must stop at the gap, not read the
// record still being written at the front of the data area.
TEST_P(CaughtMidWrap, a_drain_between_the_gap_and_its_record_stops_at_the_gap) {
  const CaughtMidWrapCase& c = GetParam();
  GuardedRegion region(1, c.control_per_reader);
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  std::vector<ControlMessage> out;
  while (region.ring(0).tail < c.tail_before_gap) ASSERT_TRUE(send(region, claim, 1, ""));
  // Empty messages step tail in 16s: 5 of them reach 80 on the 100-byte ring, and 14 reach 224 on
  // the 256-byte one.
  ASSERT_EQ(region.ring(0).tail, c.tail_before_gap);
  ASSERT_TRUE(drain_control(region.view(), 256, out));

  const std::uint64_t gap = c.tail_after_gap - c.tail_before_gap;
  // A gap of 8 or more carries a filler at the gap's place in the data area: 224 % 240 = 224, plus
  // the 16 position bytes, gives byte 240.
  if (gap >= 8) {
    const std::uint64_t gap_offset = 16 + c.tail_before_gap % (c.control_per_reader - 16);
    write_record_head(region.ring_bytes(0) + gap_offset, 0, static_cast<std::uint32_t>(gap - 8));
  }
  // Its length of 1000 exceeds either data area, so a drain that read it could not treat it as a
  // message.
  write_record_head(region.ring_bytes(0) + 16, 5, 1000);  // a record half written
  // Publishes only the skip, as the writer's first tail store would.
  region.ring(0).tail = c.tail_after_gap;

  EXPECT_TRUE(drain_control(region.view(), 256, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(region.ring(0).head, c.tail_after_gap);
}

// On the 100-byte ring the gap is 84 - 80 = 4 bytes; on the 256-byte ring it is 240 - 224 = 16
// bytes, a filler with 8 data bytes.
INSTANTIATE_TEST_SUITE_P(Gaps, CaughtMidWrap,
                         ::testing::Values(CaughtMidWrapCase{"gap_without_header", 100, 80, 84},
                                           CaughtMidWrapCase{"gap_with_filler", 256, 224, 240}),
                         [](const ::testing::TestParamInfo<CaughtMidWrapCase>& info) {
                           return info.param.name;
                         });

TEST(ControlRing, a_drain_of_zero_messages_consumes_nothing) {
  GuardedRegion region(1, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claim;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(region, claim, 4, payload(i, 5)));
  // out starts non-empty to show that the drain clears it.
  std::vector<ControlMessage> out(2);
  ASSERT_TRUE(drain_control(region.view(), 0, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(region.ring(0).head, 0U);
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  EXPECT_EQ(out.size(), 3U);
}

TEST(ControlRing, the_message_limit_bounds_the_total_across_rings_in_slot_order) {
  constexpr std::uint32_t kRings = 3;
  constexpr std::uint32_t kPerRing = 200;
  GuardedRegion region(kRings, 8192);
  ASSERT_TRUE(region.ok());
  ReaderClaim claims[kRings];
  for (std::uint32_t r = 0; r < kRings; ++r) {
    for (std::uint32_t m = 0; m < kPerRing; ++m) {
      ASSERT_TRUE(send(region, claims[r], 100 + r, payload(r * 1000 + m, 4)));
    }
    // Each fresh claim took the next free slot on its first send.
    ASSERT_EQ(claims[r].index, r);
  }

  struct Poll {
    std::uint32_t ring;
    std::uint32_t first;
    std::uint32_t count;
  };
  // Each drain takes at most 256 messages. It starts again from ring 0 and resumes each ring where
  // the last drain stopped: 200 + 56, then 144 + 112, then the last 88, then nothing.
  const std::vector<std::vector<Poll>> polls = {
      {{0, 0, 200}, {1, 0, 56}}, {{1, 56, 144}, {2, 0, 112}}, {{2, 112, 88}}, {}};
  std::vector<ControlMessage> out;
  for (const std::vector<Poll>& expected : polls) {
    ASSERT_TRUE(drain_control(region.view(), 256, out));
    std::size_t at = 0;
    for (const Poll& part : expected) {
      for (std::uint32_t m = part.first; m < part.first + part.count; ++m, ++at) {
        ASSERT_LT(at, out.size());
        EXPECT_EQ(out[at].reader_id, claims[part.ring].id);
        EXPECT_EQ(out[at].type, 100 + part.ring);
        EXPECT_EQ(out[at].data, payload(part.ring * 1000 + m, 4));
      }
    }
    EXPECT_EQ(out.size(), at);
  }
}

TEST(ControlRing, a_refused_message_still_refreshes_the_heartbeat) {
  // The 256-byte ring holds a few records before refusing; the 16-byte ring has no data area, so
  // its first send is already refused.
  for (const std::uint32_t control_per_reader : {256U, 16U}) {
    GuardedRegion region(1, control_per_reader);
    ASSERT_TRUE(region.ok());
    ReaderClaim claim;
    ASSERT_TRUE(claim_reader_slot(region.view(), claim));
    while (send(region, claim, 1, payload(0, 40))) {
    }
    region.slot(0).heartbeat = claim.heartbeat = 1;  // an old stamp of this claim's
    EXPECT_FALSE(send(region, claim, 1, payload(0, 40)));
    EXPECT_GT(region.slot(0).heartbeat, 1U) << control_per_reader;
  }
}

TEST(ControlRing, pending_messages_carry_the_id_found_in_the_slot_when_drained) {
  GuardedRegion region(1, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim first;
  ASSERT_TRUE(send(region, first, 1, "from the first holder"));
  release_reader_slot(region.view(), first);
  std::vector<ControlMessage> out;
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  ASSERT_EQ(out.size(), 1U);
  // The slot was released before the drain, so the pending message is tagged 0 rather than with
  // the sender's id.
  EXPECT_EQ(out[0].reader_id, 0U);

  // A released claim takes a slot again on its next send.
  ASSERT_TRUE(send(region, first, 2, "again"));
  const std::uint64_t first_id = first.id;
  release_reader_slot(region.view(), first);
  ReaderClaim second;
  ASSERT_TRUE(claim_reader_slot(region.view(), second));
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  ASSERT_EQ(out.size(), 1U);
  // The message was sent under first's claim but is delivered with the id of the claim that holds
  // the slot at drain time.
  EXPECT_EQ(out[0].reader_id, second.id);
  EXPECT_NE(out[0].reader_id, first_id);
}

TEST(ControlRing, a_client_whose_slot_was_reaped_sends_from_a_fresh_slot) {
  GuardedRegion region(2, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim reaped;
  ASSERT_TRUE(send(region, reaped, 1, "before"));
  std::vector<ControlMessage> out;
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  // Back-dates the slot's stamp so that the reap below finds it stale; the returned 1 counts that
  // slot.
  region.slot(0).heartbeat = 1;
  ASSERT_EQ(reap_stale_reader_slots(region.view(), 1000, 0), 1U);
  ReaderClaim other;
  ASSERT_TRUE(claim_reader_slot(region.view(), other));
  // other now holds slot 0, the slot that reaped's claim still names.
  ASSERT_EQ(other.index, 0U);
  const std::uint64_t other_heartbeat = region.slot(0).heartbeat;

  // The reaped claim must not write through slot 0 behind its new holder: it moves to slot 1, and
  // slot 0's heartbeat and ring stay as other left them.
  ASSERT_TRUE(send(region, reaped, 2, "after"));
  EXPECT_EQ(reaped.index, 1U);
  EXPECT_EQ(region.slot(0).heartbeat, other_heartbeat);
  EXPECT_EQ(region.ring(0).tail, region.ring(0).head);
  EXPECT_EQ(region.header().readers_connected, 2U);
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].reader_id, reaped.id);
  EXPECT_EQ(out[0].data, "after");
}

TEST(ControlRing, rings_outside_the_view_are_neither_written_nor_drained) {
  GuardedRegion region(3, 4096);
  ASSERT_TRUE(region.ok());
  ReaderClaim claims[3];
  for (ReaderClaim& claim : claims) ASSERT_TRUE(send(region, claim, 7, "in view"));
  // Ring 2's last byte lies beyond this view.
  const RegionView view = region.view_of(region.ring_offset(2) + 4095);
  region.slot(2).heartbeat = claims[2].heartbeat = 1;  // an old stamp of this claim's

  // Ring 2 cannot be reached through this view, yet the claim's heartbeat is still refreshed.
  EXPECT_EQ(enqueue_control(view, claims[2], 7, "x", 1).code, ErrorCode::kControlRingOutsideRegion);
  EXPECT_GT(region.slot(2).heartbeat, 1U);
  std::vector<ControlMessage> out;
  ASSERT_TRUE(drain_control(view, 256, out));
  // A ring outside the view is skipped without failing the drain: rings 0 and 1 deliver, and ring
  // 2 keeps its 16-byte record pending.
  EXPECT_EQ(out.size(), 2U);
  EXPECT_EQ(region.ring(2).head, 0U);
  EXPECT_EQ(region.ring(2).tail, 16U);
}

TEST(ControlRing, without_a_region_nothing_is_sent_or_drained) {
  GuardedRegion region(1, 4096);
  ASSERT_TRUE(region.ok());
  // A default view and a view of only 100 bytes both count as no open region.
  for (const RegionView& view : {RegionView{}, region.view_of(100)}) {
    ReaderClaim claim;
    EXPECT_EQ(enqueue_control(view, claim, 1, "x", 1).code, ErrorCode::kClientNotOpen);
    std::vector<ControlMessage> out(1);
    EXPECT_FALSE(drain_control(view, 256, out));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(region.header().readers_connected, 0U);
}

// A way to damage a ring's positions or records, and how many of its messages the drain delivers
// before it reaches the damage.
struct CorruptCase {
  const char* name;
  std::uint32_t control_per_reader;
  std::function<void(std::uint8_t* ring)> corrupt;
  std::uint32_t messages_before_the_fault;
};

struct CorruptRingParam {
  CorruptCase c;
  std::uint32_t ring;
};

void PrintTo(const CorruptRingParam& p, std::ostream* os) {
  *os << p.c.name << " in ring " << p.ring;
}

// Overwrites a ring's 16-byte head and tail pair directly.
void set_positions(std::uint8_t* ring, std::uint64_t head, std::uint64_t tail) {
  ControlRingHead positions{head, tail};
  std::memcpy(ring, &positions, sizeof positions);
}

// A 256-byte ring has a 240-byte data area, so 241 pending bytes already exceed it. A 16-byte ring
// has no data area, so any distance between its head and tail is a fault.
const CorruptCase kCorruptCases[] = {
    {"tail_behind_head", 256, [](std::uint8_t* ring) { set_positions(ring, 100, 50); }, 0},
    {"more_pending_than_the_data_area", 256,
     [](std::uint8_t* ring) { set_positions(ring, 0, 241); }, 0},
    {"record_runs_off_the_end", 256,
     [](std::uint8_t* ring) {
       // 32 bytes are pending, but the record at the front claims 1000 bytes, more than the whole
       // data area.
       set_positions(ring, 0, 32);
       write_record_head(ring + 16, 5, 1000);
     },
     0},
    {"record_length_at_the_u32_limit", 256,
     [](std::uint8_t* ring) {
       // 480 is two whole passes over the data area, so head points at offset 0, where the record
       // claims UINT32_MAX bytes.
       set_positions(ring, 480, 512);
       write_record_head(ring + 16, 5, UINT32_MAX);
     },
     0},
    {"record_runs_past_tail", 256,
     [](std::uint8_t* ring) {
       // 16 bytes are pending, but a 24-byte message needs a 32-byte record.
       set_positions(ring, 0, 16);
       write_record_head(ring + 16, 5, 24);
     },
     0},
    {"filler_runs_past_tail", 256,
     [](std::uint8_t* ring) {
       // A filler claiming 1000 bytes where only 100 are pending.
       set_positions(ring, 0, 100);
       write_record_head(ring + 16, 0, 1000);
     },
     0},
    {"walk_overshoots_tail", 256,
     [](std::uint8_t* ring) {
       // Tail 24 is not on a record boundary: the first empty record ends at 16 and is delivered,
       // and the second would end at 32.
       set_positions(ring, 0, 24);
       write_record_head(ring + 16, 5, 0);
       write_record_head(ring + 32, 5, 0);
     },
     1},
    {"positions_without_a_data_area", 16, [](std::uint8_t* ring) { set_positions(ring, 5, 9); }, 0},
};

class CorruptRing : public ::testing::TestWithParam<CorruptRingParam> {};

TEST_P(CorruptRing, is_reported_reset_to_its_tail_and_does_not_stop_the_other_rings) {
  const CorruptCase& c = GetParam().c;
  const std::uint32_t bad = GetParam().ring;
  constexpr std::uint32_t kRings = 3;
  GuardedRegion region(kRings, c.control_per_reader);
  ASSERT_TRUE(region.ok());
  ReaderClaim claims[kRings];
  std::vector<std::string> expected;
  // Slots are claimed in order, so ring r belongs to claims[r]; the damaged ring gets no sends.
  for (std::uint32_t r = 0; r < kRings; ++r) {
    ASSERT_TRUE(claim_reader_slot(region.view(), claims[r]));
    if (r == bad) {
      c.corrupt(region.ring_bytes(r));
      for (std::uint32_t m = 0; m < c.messages_before_the_fault; ++m) expected.push_back("");
      continue;
    }
    for (std::uint32_t m = 0; m < 2; ++m) {
      const std::string data = payload(r * 10 + m, 20);
      // On 16-byte rings every send is refused, so only accepted messages are expected.
      if (send(region, claims[r], 5, data)) expected.push_back(data);
    }
  }

  std::vector<ControlMessage> out;
  // The fault makes the drain report failure, yet the healthy rings on either side of the damaged
  // ring still deliver, in slot order.
  EXPECT_FALSE(drain_control(region.view(), 256, out));
  std::vector<std::string> delivered;
  for (const ControlMessage& message : out) delivered.push_back(message.data);
  EXPECT_EQ(delivered, expected);
  // The damaged ring is reset by moving head up to its tail, so the next drain finds it empty and
  // succeeds.
  EXPECT_EQ(region.ring(bad).head, region.ring(bad).tail);
  EXPECT_TRUE(region.guards_intact());

  EXPECT_TRUE(drain_control(region.view(), 256, out));
  EXPECT_TRUE(out.empty());
}

std::vector<CorruptRingParam> corrupt_ring_params() {
  std::vector<CorruptRingParam> params;
  for (const CorruptCase& c : kCorruptCases) {
    // The last ring ends where the mapping's inaccessible page begins.
    for (const std::uint32_t ring : {0U, 2U}) params.push_back({c, ring});
  }
  return params;
}

INSTANTIATE_TEST_SUITE_P(Faults, CorruptRing, ::testing::ValuesIn(corrupt_ring_params()),
                         [](const ::testing::TestParamInfo<CorruptRingParam>& info) {
                           return std::string(info.param.c.name) + "_in_ring_" +
                                  std::to_string(info.param.ring);
                         });

class RingStress : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RingStress, one_writer_and_one_reader_pass_every_message_once_in_order) {
  constexpr std::uint64_t kMessages = 30000;
  GuardedRegion region(1, GetParam());
  ASSERT_TRUE(region.ok());
  // The largest message whose record fits the data area, as in the round-trip test.
  const std::uint64_t longest = ((GetParam() - kControlRingHeadBytes) & ~std::uint64_t{15}) - 8;
  ReaderClaim claim;
  // The slot is claimed before the writer thread starts, so that thread only sends.
  ASSERT_TRUE(claim_reader_slot(region.view(), claim));

  // Lets the writer stop retrying on a full ring once the reader has quit early, so that join does
  // not hang.
  std::atomic<bool> reader_gave_up{false};
  std::thread writer([&] {
    for (std::uint64_t seq = 0; seq < kMessages; ++seq) {
      const std::string data = payload(seq, (seq * 37) % (longest + 1));
      // A refused send means the ring is full; the writer yields and retries the same message.
      while (!send(region, claim, static_cast<std::uint32_t>(1 + seq % 1000), data)) {
        if (reader_gave_up.load()) return;
        std::this_thread::yield();
      }
    }
  });

  std::uint64_t received = 0;
  std::uint64_t faults = 0;
  std::uint64_t mismatches = 0;
  std::vector<ControlMessage> out;
  // Stops at the first mismatch, since later messages would only fail in turn.
  while (received < kMessages && mismatches == 0) {
    // A false return would mean the drain saw the ring in a state it rejects while the writer was
    // mid-send.
    if (!drain_control(region.view(), 5, out)) ++faults;
    for (const ControlMessage& message : out) {
      const bool same = message.type == 1 + received % 1000 &&
                        message.data == payload(received, (received * 37) % (longest + 1));
      mismatches += same ? 0 : 1;
      ++received;
    }
    if (out.empty()) std::this_thread::yield();
  }
  reader_gave_up.store(true);
  writer.join();
  EXPECT_EQ(faults, 0U);
  EXPECT_EQ(mismatches, 0U);
  EXPECT_EQ(received, kMessages);
  ASSERT_TRUE(drain_control(region.view(), 256, out));
  EXPECT_TRUE(out.empty());
}

// With 100 and 103 bytes the writer skips short gaps bare; the 4080-byte data area of 4096 is a
// multiple of 16.
INSTANTIATE_TEST_SUITE_P(Sizes, RingStress, ::testing::Values(100U, 103U, 4096U),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           return "control_per_reader_" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vorn
