/*
 * Tests the consumer Client against a live Server and against region bytes rewritten beneath it
 * through RawRegion. The HostileGeometry suite opens a client with an inaccessible page right
 * after its view and corrupts one field. It then checks which of read, directory refresh and
 * control send still succeed, and that no returned stream pointer leaves the view. The other tests
 * cover three things: a client stamps only a reader slot that still carries its id, a frame read
 * under a racing producer carries its own publication's checksum, and releases racing with reaping
 * keep readers_connected equal to the slots held.
 */
#include "consumer/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "checksum/checksum.h"
#include "platform/clock.h"
#include "producer/server.h"
#include "region/atomic_field.h"
#include "support/numbered_frames.h"
#include "support/raw_region.h"
#include "support/record_encoder.h"
#include "support/view_guard.h"

namespace vorn {
namespace {

using testing::descriptor_record;
using testing::frame_stream_record;
using testing::kFramesOffset;
using testing::kPayloadCapacity;
using testing::kPayloadOffset;
using testing::kRegionBytes;
using testing::kThreePages;
using testing::RawRegion;
using testing::ViewGuard;

// Every region here is created with two streams, alpha and beta; kNames lists the same names in
// the same order.
const std::vector<StreamSpec> kStreams = {
    {1, 3, 1, 0, 1, "alpha", ""},
    {2, 3, 1, 0, 1, "beta", "xy"},
};

// The only stream of a directory these tests place themselves: one 48-byte record.
const StreamSpec kTailStream{9, 0, 0, 0, 0, "tailname", ""};

using ClientRegionTest = testing::RegionTest<>;

// Returns the stream names in directory order, so a test can compare a client's streams_info with
// a plain list.
std::vector<std::string> names_of(const std::vector<StreamSpec>& streams) {
  std::vector<std::string> names;
  for (const StreamSpec& stream : streams) names.push_back(stream.name);
  return names;
}

// Publishes one frame with the five bytes of hello on stream 1 at sim time 1.0. A failed ASSERT
// here returns only from this helper, and the calling test goes on after recording the failure.
void publish_hello(Server& server) {
  FrameHandle frame = server.begin_frame();
  ASSERT_TRUE(server.append_stream(frame, 1, "hello", 5, 5));
  ASSERT_TRUE(server.publish_frame(frame, 1.0));
}

// --- hostile geometry behind a guard page -------------------------------------------------------

struct HostileCase {
  const char* name;
  // Rewrites the region's raw bytes after the client has opened and the server is gone.
  std::function<void(const RawRegion&)> corrupt;
  // Gives the expected results of read_latest_frame, here, and of refresh_static, on the next
  // line.
  bool frame;
  bool refresh;
  // Gives the names streams_info must report after the refresh. A refused refresh is expected to
  // leave this empty, not keep the names seen at open.
  std::vector<std::string> streams;
  // Gives the expected result of send_control, which is the only result the reader-slot and
  // control-ring cases change.
  bool send;
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

using HostileGeometry = testing::RegionTest<::testing::TestWithParam<HostileCase>>;

TEST_P(HostileGeometry, every_read_and_write_stays_inside_the_view) {
  const HostileCase& c = GetParam();
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kThreePages, kStreams));
  publish_hello(server);
  RawRegion raw(name);
  ASSERT_TRUE(raw.ok());
  Client client;
  ViewGuard guard;
  // The guard makes any access past the region's end fault, so a missed bounds check crashes the
  // test instead of passing unnoticed.
  ASSERT_TRUE(guard.open_guarded(client, name, raw.identity()))
      << "no inaccessible page could be placed behind the client's view";
  // The corruption comes after the server is destroyed, so only the client's own checks stand
  // between the altered fields and its reads and writes.
  server.destroy();
  c.corrupt(raw);

  LatestFrame frame;
  EXPECT_EQ(client.read_latest_frame(frame), c.frame);
  // Each returned stream must lie within [begin, begin + kRegionBytes], whatever the read
  // returned.
  const auto* begin = static_cast<const std::uint8_t*>(client.view_keepalive().get());
  for (const FrameStreamEntry& entry : frame.streams) {
    EXPECT_GE(entry.data, begin);
    EXPECT_LE(entry.data + entry.bytes, begin + kRegionBytes);
  }
  // Refresh runs after the read, so a directory case shows its effect here and in streams_info
  // while the read above still succeeds.
  EXPECT_EQ(client.refresh_static(), c.refresh);
  EXPECT_EQ(names_of(client.streams_info()), c.streams);
  EXPECT_EQ(client.send_control(7, "ping", 4), c.send);
  client.close();
}

void no_change(const RawRegion&) {}

const std::vector<std::string> kNames = {"alpha", "beta"};

INSTANTIATE_TEST_SUITE_P(
    Client, HostileGeometry,
    ::testing::Values(
        HostileCase{"untouched", no_change, true, true, kNames, true},
        HostileCase{"payload_flush_with_the_end",
                    [](const RawRegion& r) {
                      // Places one record whose data is kPayloadCapacity - 24 bytes and publishes
                      // a payload length of exactly kPayloadCapacity; the read must accept it.
                      r.place(kPayloadOffset,
                              frame_stream_record(1, kPayloadCapacity - 24,
                                                  std::string(kPayloadCapacity - 24, 'f')));
                      r.publish_at(kFramesOffset, kPayloadCapacity);
                    },
                    true, true, kNames, true},
        HostileCase{"payload_one_byte_past_the_end",
                    [](const RawRegion& r) {
                      // Lifts frame_bytes_cap to its maximum, which leaves payload_bytes, one past
                      // kPayloadCapacity, as the field the read must refuse.
                      r.header().frame_bytes_cap = 0xFFFFFFFFU;
                      r.slot_at(kFramesOffset).payload_bytes = kPayloadCapacity + 1;
                    },
                    false, true, kNames, true},
        HostileCase{"payload_far_past_the_end",
                    [](const RawRegion& r) {
                      r.header().frame_bytes_cap = 0xFFFFFFFFU;
                      r.slot_at(kFramesOffset).payload_bytes = 0xFFFFFFF0U;
                    },
                    false, true, kNames, true},
        HostileCase{"slot_header_flush_with_the_end",
                    [](const RawRegion& r) {
                      // Moves the slot header to the last 64 bytes and publishes it empty, then
                      // gives it a one-byte payload for which no room is left; the read must fail.
                      r.header().frames_offset = kRegionBytes - 64;
                      r.publish_at(kRegionBytes - 64, 0);
                      r.slot_at(kRegionBytes - 64).payload_bytes = 1;
                    },
                    false, true, kNames, true},
        HostileCase{"slot_header_straddling_the_end",
                    [](const RawRegion& r) { r.header().frames_offset = kRegionBytes - 32; }, false,
                    true, kNames, true},
        HostileCase{"misaligned_slot",
                    [](const RawRegion& r) { r.header().frames_offset = kFramesOffset + 4; }, false,
                    true, kNames, true},
        HostileCase{"slot_index_far_outside",
                    [](const RawRegion& r) {
                      // Sets a slot count and a last_published index far beyond any slot the view
                      // holds.
                      r.header().slots = 0xFFFFFFFFU;
                      r.header().last_published = 0xFFFFFFFFU;
                    },
                    false, true, kNames, true},
        HostileCase{"slot_stride_far_outside",
                    [](const RawRegion& r) {
                      r.header().slots = 2;
                      r.header().slot_stride = 0xFFFFFFFFU;
                      r.header().last_published = 2;
                    },
                    false, true, kNames, true},
        HostileCase{"directory_flush_with_the_end",
                    [](const RawRegion& r) {
                      // Places the 48-byte kTailStream record so the directory ends exactly at the
                      // region's end; refresh succeeds and lists only tailname.
                      r.place_static_dir(kRegionBytes - 48, descriptor_record(kTailStream));
                    },
                    true,
                    true,
                    {"tailname"},
                    true},
        HostileCase{"directory_one_byte_past_the_end",
                    [](const RawRegion& r) {
                      r.place_static_dir(kRegionBytes - 48, descriptor_record(kTailStream));
                      // The directory now claims one more byte than the view holds, so refresh
                      // fails and the stream list comes back empty.
                      r.header().static_bytes += 1;
                    },
                    true,
                    false,
                    {},
                    true},
        HostileCase{"directory_far_outside",
                    [](const RawRegion& r) { r.header().static_offset = 0xFFFFFFF0U; },
                    true,
                    false,
                    {},
                    true},
        HostileCase{"directory_longer_than_the_view",
                    [](const RawRegion& r) { r.header().static_bytes = 0xFFFFFFFFU; },
                    true,
                    false,
                    {},
                    true},
        HostileCase{"record_length_past_the_directory_end",
                    [](const RawRegion& r) {
                      // Overwrites the 32-bit word four bytes into the record; refresh still
                      // succeeds but yields no stream. The next case does the same with the word
                      // 32 bytes in.
                      r.place_static_dir(kRegionBytes - 48, descriptor_record(kTailStream));
                      r.put_u32(kRegionBytes - 44, 0xFFFFFFF0U);
                    },
                    true,
                    true,
                    {},
                    true},
        HostileCase{"name_longer_than_its_record",
                    [](const RawRegion& r) {
                      r.place_static_dir(kRegionBytes - 48, descriptor_record(kTailStream));
                      r.put_u32(kRegionBytes - 48 + 32, 0xFFFFFFF0U);
                    },
                    true,
                    true,
                    {},
                    true},
        HostileCase{"reader_slot_straddling_the_end",
                    [](const RawRegion& r) { r.header().readers_offset = kRegionBytes - 32; }, true,
                    true, kNames, false},
        HostileCase{"reader_slot_flush_with_the_end",
                    [](const RawRegion& r) { r.header().readers_offset = kRegionBytes - 64; }, true,
                    true, kNames, true},
        HostileCase{"countless_reader_slots_past_the_end",
                    [](const RawRegion& r) {
                      // Sets the largest possible reader slot count and starts the slots 32 bytes
                      // before the end. Send must fail, while read and refresh are untouched.
                      r.header().reader_slots = 0xFFFFFFFFU;
                      r.header().readers_offset = kRegionBytes - 32;
                    },
                    true, true, kNames, false},
        HostileCase{"ring_straddling_the_end",
                    [](const RawRegion& r) { r.header().control_offset = kRegionBytes - 32; }, true,
                    true, kNames, false},
        HostileCase{"ring_flush_with_the_end",
                    [](const RawRegion& r) { r.header().control_offset = kRegionBytes - 64; }, true,
                    true, kNames, true},
        HostileCase{"ring_wider_than_its_stride",
                    [](const RawRegion& r) { r.header().control_per_reader = 65; }, true, true,
                    kNames, false},
        HostileCase{"ring_wider_than_the_view",
                    [](const RawRegion& r) {
                      r.header().control_per_reader = 0xFFFFFFF0U;
                      r.header().control_stride = 0xFFFFFFF0U;
                    },
                    true, true, kNames, false},
        HostileCase{"misaligned_ring", [](const RawRegion& r) { r.header().control_offset += 4; },
                    true, true, kNames, false}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// --- the client's own slot -----------------------------------------------------------------------

TEST_F(ClientRegionTest, a_client_whose_slot_id_changed_neither_stamps_nor_releases_it) {
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kThreePages, kStreams));
  publish_hello(server);
  RawRegion raw(name);
  ASSERT_TRUE(raw.ok());
  Client client;
  ASSERT_TRUE(client.open(name));
  ASSERT_EQ(client.claim().index, 0U);

  // Rewrites the client's claimed slot 0 as if another reader held it. Its reader_id differs from
  // the client's id in the lowest bit, and heartbeat 5 and last_frame_seen 6 are values the client
  // must not overwrite.
  ReaderSlot& slot = raw.reader(0);
  const std::uint64_t stranger = client.claim().id ^ 1;
  store_relaxed(slot.reader_id, stranger);
  store_relaxed(slot.heartbeat, std::uint64_t{5});
  store_relaxed(slot.last_frame_seen, std::uint64_t{6});

  LatestFrame frame;
  // The read still succeeds, but the client drops its claim and its index becomes kNoReaderIndex.
  EXPECT_TRUE(client.read_latest_frame(frame));
  EXPECT_EQ(client.claim().index, kNoReaderIndex);
  // close() after a dropped claim must neither restore nor release the slot, so in_use and
  // readers_connected both stay 1.
  client.close();
  EXPECT_EQ(load_relaxed(slot.reader_id), stranger);
  EXPECT_EQ(load_relaxed(slot.heartbeat), 5U);
  EXPECT_EQ(load_relaxed(slot.last_frame_seen), 6U);
  EXPECT_EQ(load_relaxed(slot.in_use), 1U);
  EXPECT_EQ(load_relaxed(raw.header().readers_connected), 1U);
}

TEST_F(ClientRegionTest, a_read_stamps_the_frame_and_a_heartbeat_into_the_clients_own_slot) {
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kThreePages, kStreams));
  publish_hello(server);
  publish_hello(server);
  RawRegion raw(name);
  ASSERT_TRUE(raw.ok());
  Client client;
  ASSERT_TRUE(client.open(name));
  const std::uint64_t before = now_ns();
  LatestFrame frame;
  ASSERT_TRUE(client.read_latest_frame(frame));
  EXPECT_EQ(frame.frame_id, 2U);
  ASSERT_EQ(frame.streams.size(), 1U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.streams[0].data), 5), "hello");
  // Two publications make the latest frame_id 2, and the read records it in reader slot 0. The
  // heartbeat is at least the time taken before the read.
  EXPECT_EQ(load_relaxed(raw.reader(0).last_frame_seen), 2U);
  EXPECT_GE(load_relaxed(raw.reader(0).heartbeat), before);
  client.close();
}

// Clients open, read, send and close while the server reaps every slot it can,
// so releases and reapings race for the same claims. Once all is quiet the
// count of connected readers must equal the slots that are held.
// The producer rewrites the one slot while a reader checks it by its checksum.
// A reader overtaken between its pass over the payload and its look at the
// slot's frame_seq must not label that payload with a later publication's
// number. Each frame carries the number its publication gets as frame_seq.
// The frame's bytes stay in the slot and may change once the read returns, but
// the checksum it returns is that of the payload it checked, so it must be the
// checksum of the frame that carries frame_id.
TEST_F(ClientRegionTest, a_frame_read_by_its_checksum_carries_the_number_of_its_own_publication) {
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, testing::kOneSlotNumberRegion, testing::kNumberStream));
  // Computes the checksum of the payload for number: one stream-1 record holding the number's
  // eight native bytes.
  const auto checksum_of_number = [](std::uint64_t number) {
    const testing::Bytes payload = testing::frame_stream_record(
        1, 1, std::string(reinterpret_cast<const char*>(&number), sizeof number));
    return payload_checksum(payload.data(), payload.size());
  };
  // More threads than a small machine has cores, so that readers are often
  // overtaken in the middle of a read.
  constexpr int kReaders = 4;
  constexpr int kReadsEach = 250000;
  std::atomic<bool> publishing{true};
  // Publishes numbers 1, 2, 3 and onward for as long as the readers run, so reads keep racing
  // rewrites of the one slot.
  std::thread producer([&] {
    for (std::uint64_t number = 1; publishing.load(std::memory_order_relaxed); ++number) {
      testing::publish_number(server, number);
    }
  });
  std::atomic<int> read{0};
  std::atomic<int> mislabelled{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      Client client;
      EXPECT_TRUE(client.open(name));
      LatestFrame frame;
      for (int i = 0; i < kReadsEach; ++i) {
        // A read that returns false is skipped; only reads that deliver a frame are counted and
        // checked.
        if (!client.read_latest_frame(frame)) continue;
        read.fetch_add(1);
        // frame_id and checksum must come from one publication, so a checksum for n returned with
        // id n+1 counts as mislabelled.
        if (frame.checksum != checksum_of_number(frame.frame_id)) mislabelled.fetch_add(1);
      }
    });
  }
  // The readers are joined before publishing stops, so the producer keeps rewriting the slot
  // throughout every read.
  for (std::thread& reader : readers) reader.join();
  publishing.store(false);
  producer.join();
  EXPECT_GT(read.load(), 0);
  EXPECT_EQ(mislabelled.load(), 0) << "of " << read.load() << " frames read";
}

TEST_F(ClientRegionTest, releases_racing_with_reaping_never_count_a_claim_down_twice) {
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, RegionConfig{1, 3, 4096, 64, 256}, kStreams));
  publish_hello(server);
  constexpr int kClients = 4;
  constexpr int kRounds = 2000;
  std::atomic<bool> reaping{true};
  std::atomic<int> arrived{0};
  // The reaper and the clients each count one arrival and wait for all kClients + 1, so reaping
  // starts only once every steady client has opened.
  std::thread reaper([&] {
    arrived.fetch_add(1);
    while (arrived.load() < kClients + 1) std::this_thread::yield();
    while (reaping.load()) server.reap_stale_readers(now_ns(), 0);
  });
  std::vector<std::thread> clients;
  // The steady clients live outside the threads so their claims outlast the race and can be
  // checked and closed at the end. The vector is never resized, so each thread's reference stays
  // valid.
  std::vector<Client> steady(kClients);
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      Client& keeps_open = steady[t];
      EXPECT_TRUE(keeps_open.open(name));
      arrived.fetch_add(1);
      while (arrived.load() < kClients + 1) std::this_thread::yield();
      LatestFrame frame;
      for (int round = 0; round < kRounds; ++round) {
        // A fresh client opens each round; it is closed explicitly one round in three and
        // otherwise just goes out of scope.
        Client passing;
        EXPECT_TRUE(passing.open(name));
        passing.read_latest_frame(frame);
        passing.send_control(1, "x", 1);
        keeps_open.send_control(2, "y", 1);
        keeps_open.read_latest_frame(frame);
        if (round % 3 == 0) passing.close();
      }
    });
  }
  for (std::thread& thread : clients) thread.join();
  reaping.store(false);
  reaper.join();

  RawRegion raw(name);
  ASSERT_TRUE(raw.ok());
  const auto held = [&] {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < 3; ++i) count += load_relaxed(raw.reader(i).in_use) != 0;
    return count;
  };
  // Once the threads are done, the connected count must equal the held slots. A claim counted down
  // by both a release and a reaping would leave it low.
  EXPECT_EQ(load_relaxed(raw.header().readers_connected), held());
  for (Client& client : steady) client.close();
  // Closing the steady clients must leave no slot held and bring the count to zero.
  EXPECT_EQ(held(), 0U);
  EXPECT_EQ(load_relaxed(raw.header().readers_connected), 0U);
}

}  // namespace
}  // namespace vorn
