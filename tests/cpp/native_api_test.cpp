// The C++ API end to end within one process: frames written through
// append and reserve read back as typed views, waits, control messages both
// ways, reader supervision, the inspector, and the handle rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/region_names.h"
#include "vorn/vorn.hpp"

namespace {

using vorn::Dtype;
using vorn::Frame;
using vorn::ReadFrame;
using vorn::StreamView;

// Stream ids shared by kStreams, publish_frame and the checks on read; records are addressed by
// these numbers, not by name.
constexpr std::uint32_t kPoseId = 1;
constexpr std::uint32_t kPixelsId = 2;
constexpr std::uint32_t kCounterId = 3;

// Each entry lists id, name, dtype, components, a byte count, layout and extra text; the byte
// count equals components times the dtype size in every entry (7×4=28, 3×1=3, 1×8=8).
const std::vector<vorn::StreamSpec> kStreams = {
    {kPoseId, "pose", Dtype::f32, 7, 28, vorn::Layout::aos_vector, ""},
    {kPixelsId, "pixels", Dtype::u8, 3, 3, vorn::Layout::aos_vector, "WxH"},
    {kCounterId, "counter", Dtype::u64, 1, 8, vorn::Layout::soa_scalar, ""},
};

// A server of kStreams under a fresh name, and a client open on it.
struct OpenPair {
  std::string name;
  // Members are destroyed in reverse order, so the client is torn down before the server whose
  // region it has open.
  vorn::Server server;
  vorn::Client client;
};

// Every test that opens a region takes its name from region_name(), so no two tests share one.
class NativeApiTest : public vorn::testing::RegionTest<> {
 protected:
  // ASSERT_* inside a void helper only returns from the helper, so callers wrap open in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void open(OpenPair& pair, std::uint32_t slots = 3) {
    pair.name = region_name();
    vorn::RegionConfig config;
    config.slots = slots;
    // The server must create the region before the client opens it, since opening an absent name
    // fails with VORN_ERR_REGION_NOT_FOUND.
    ASSERT_TRUE(pair.server.create(pair.name, kStreams, config)) << vorn_last_error();
    ASSERT_TRUE(pair.client.open(pair.name));
  }
};

// One frame: two poses appended, four pixels reserved and filled, and the
// counter reserved and set.
vorn::Status publish_frame(vorn::Server& server, std::uint64_t counter, double sim_time) {
  Frame frame;
  vorn::Status status = server.begin_frame(frame);
  // Each step returns the first failing status unchanged, so a caller's ASSERT reports the step
  // that refused.
  if (!status) return status;
  // Fourteen floats are two pose elements of seven components, 56 bytes in all, passed to append
  // with an element count of 2.
  std::vector<float> poses(14);
  // Values are (counter + i) / 4, so counter 5 gives 1.25, 1.5, … 4.5; the read side recomputes
  // them the same way.
  for (std::size_t i = 0; i < poses.size(); ++i) poses[i] = static_cast<float>(counter + i) / 4;
  status = server.append(frame, kPoseId, poses.data(), poses.size() * sizeof(float), 2);
  if (!status) return status;
  vorn::Span<std::uint8_t> pixels;
  // Twelve bytes as four elements of three components, written in place through the span the
  // server hands back.
  status = server.reserve(frame, kPixelsId, 12, 4, pixels);
  if (!status) return status;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The pixel bytes are counter × 16 + i, so counter 5 gives 80 through 91.
    pixels[i] = static_cast<std::uint8_t>(counter * 16 + i);
  }
  vorn::Span<std::uint64_t> count;
  status = server.reserve(frame, kCounterId, 1, 1, count);
  if (!status) return status;
  count[0] = counter;
  // Nothing reserved or appended is visible to a client until this publish, which also stamps the
  // frame with sim_time.
  return server.publish(frame, sim_time);
}

TEST_F(NativeApiTest, frames_read_back_as_typed_views_of_the_directory) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair));
  auto& [name, server, client] = pair;
  ASSERT_TRUE(publish_frame(server, 5, 2.5));

  ReadFrame frame;
  ASSERT_TRUE(client.read_frame(frame));
  // Frame ids start at 1 for the first publication of a new region.
  EXPECT_EQ(frame.frame_id, 1u);
  EXPECT_EQ(frame.sim_time, 2.5);
  ASSERT_EQ(frame.streams.size(), 3u);

  const StreamView* pose = frame.find("pose");
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->dtype, Dtype::f32);
  EXPECT_EQ(pose->elem_count, 2u);
  EXPECT_EQ(pose->components, 7u);
  EXPECT_EQ(pose->itemsize, 4u);
  ASSERT_NE(pose->as<float>(), nullptr);
  // as<T>() returns null when T does not match the view's dtype, so a float32 stream gives no
  // double pointer.
  EXPECT_EQ(pose->as<double>(), nullptr);
  for (std::size_t i = 0; i < pose->size(); ++i) {
    EXPECT_EQ(pose->as<float>()[i], static_cast<float>(5 + i) / 4);
  }

  const StreamView* pixels = frame.find(kPixelsId);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->name, "pixels");
  EXPECT_EQ(pixels->elem_count, 4u);
  EXPECT_EQ(pixels->components, 3u);
  // publish_frame was called with counter 5, so the bytes start at 5 × 16 = 80.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(pixels->as<std::uint8_t>()[i], 80 + i);

  const StreamView* counter = frame.find("counter");
  ASSERT_NE(counter, nullptr);
  ASSERT_NE(counter->as<std::uint64_t>(), nullptr);
  EXPECT_EQ(counter->as<std::uint64_t>()[0], 5u);
  // frame_intact reports whether the slot the frame was read from has not been published again
  // since the read.
  EXPECT_TRUE(client.frame_intact(frame));
  EXPECT_TRUE(client.producer_alive());

  std::vector<vorn::StreamInfo> streams;
  // streams() returns the directory in the order of kStreams, so index 1 is the pixels entry with
  // its extra text.
  ASSERT_TRUE(client.streams(streams));
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[1].name, "pixels");
  EXPECT_EQ(streams[1].extra, "WxH");
  EXPECT_EQ(streams[1].layout, vorn::Layout::aos_vector);
}

TEST_F(NativeApiTest, a_frame_is_no_longer_intact_once_its_slot_is_published_again) {
  OpenPair pair;
  // With a single slot every publication reuses the slot the previous frame lives in.
  ASSERT_NO_FATAL_FAILURE(open(pair, 1));
  auto& [name, server, client] = pair;
  ASSERT_TRUE(publish_frame(server, 1, 0.0));
  ReadFrame first;
  ASSERT_TRUE(client.read_frame(first));
  ASSERT_TRUE(client.frame_intact(first));
  ASSERT_TRUE(publish_frame(server, 2, 0.0));
  // The second publish overwrote the slot that first points into, so first is no longer intact.
  EXPECT_FALSE(client.frame_intact(first));
  ReadFrame second;
  ASSERT_TRUE(client.read_frame(second));
  EXPECT_EQ(second.frame_id, 2u);
  EXPECT_TRUE(client.frame_intact(second));
}

// The same name created anew in place with a directory of the same size but
// other names and types: the client reads the new frames with the new
// directory, loaded again by the read itself, for reads and waits alike.
TEST_F(NativeApiTest, a_region_created_anew_is_read_with_the_new_creations_directory) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair));
  auto& [name, server, client] = pair;
  ASSERT_TRUE(publish_frame(server, 1, 0.0));
  ReadFrame read;
  ASSERT_TRUE(client.read_frame(read));
  ASSERT_NE(read.find("pose"), nullptr);

  // The ids, component counts, byte sizes and layouts stay as before; only names and dtypes
  // change, so the directory takes the same room.
  const std::vector<vorn::StreamSpec> anew = {
      {kPoseId, "tick", Dtype::u32, 7, 28, vorn::Layout::aos_vector, ""},
      {kPixelsId, "pixels", Dtype::i8, 3, 3, vorn::Layout::aos_vector, "WxH"},
      {kCounterId, "counter", Dtype::i64, 1, 8, vorn::Layout::soa_scalar, ""},
  };
  // The server that holds the name may create it again in place; a different Server object is
  // refused with VORN_ERR_REGION_HELD, as shown further down.
  ASSERT_TRUE(server.create(name, anew, vorn::RegionConfig{})) << vorn_last_error();
  // Fourteen u32 values of 9 fill two pose-sized elements of 7 × 4 bytes.
  const std::vector<std::uint32_t> ticks(14, 9);
  for (int round = 0; round < 2; ++round) {
    Frame frame;
    ASSERT_TRUE(server.begin_frame(frame));
    ASSERT_TRUE(server.append(frame, kPoseId, ticks.data(), ticks.size() * 4, 2));
    ASSERT_TRUE(server.publish(frame, 0.0));
    // Round 0 reads directly and round 1 waits, so both paths meet the new directory.
    const vorn::Status status =
        round == 0 ? client.read_frame(read) : client.wait_frame(read, std::chrono::seconds(5));
    ASSERT_TRUE(status) << vorn_last_error();
    EXPECT_EQ(read.find("pose"), nullptr);
    const StreamView* tick = read.find("tick");
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->dtype, Dtype::u32);
    ASSERT_NE(tick->as<std::uint32_t>(), nullptr);
    EXPECT_EQ(tick->as<std::uint32_t>()[13], 9u);
    // The count stays at 1 in round 1: only the first read after the new creation loads the
    // directory.
    EXPECT_EQ(client.directory_reloads(), 1u);
  }
  // A run of successful calls leaves the last error empty.
  EXPECT_STREQ(vorn_last_error(), "");
}

// Unnamed ids and sizes the directory contradicts both read as bytes, as the
// Python module's typed views do.
TEST_F(NativeApiTest, records_the_directory_does_not_describe_read_as_bytes) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair));
  auto& [name, server, client] = pair;
  Frame frame;
  ASSERT_TRUE(server.begin_frame(frame));
  vorn::Span<std::uint8_t> unnamed;
  // Id 77 is in no directory entry; reserve_bytes accepts it anyway, where the typed reserve
  // refuses it.
  ASSERT_TRUE(server.reserve_bytes(frame, 77, 6, 2, unnamed));
  std::memcpy(unnamed.data(), "abcdef", 6);
  vorn::Span<std::uint8_t> partial;
  // Ten bytes are not a whole 28-byte pose element, so the directory's description cannot apply.
  ASSERT_TRUE(server.reserve_bytes(frame, kPoseId, 10, 1, partial));
  std::memcpy(partial.data(), "0123456789", 10);
  ASSERT_TRUE(server.publish(frame, 0.0));

  ReadFrame read;
  ASSERT_TRUE(client.read_frame(read));
  struct Case {
    std::uint32_t id;
    const char* name;
    std::uint32_t directory_dtype;
    std::size_t bytes;
  };
  // An unnamed id gets the name stream_<id> and directory dtype 0; a known id keeps its name and
  // directory dtype but reads as u8 with one component, with elem_count equal to the byte count.
  for (const Case& expected :
       {Case{77, "stream_77", 0, 6}, Case{kPoseId, "pose", VORN_DTYPE_F32, 10}}) {
    const StreamView* view = read.find(expected.id);
    ASSERT_NE(view, nullptr) << expected.id;
    EXPECT_EQ(view->name, expected.name);
    EXPECT_EQ(view->dtype, Dtype::u8);
    EXPECT_EQ(view->directory_dtype, expected.directory_dtype);
    EXPECT_EQ(view->elem_count, expected.bytes);
    EXPECT_EQ(view->components, 1u);
  }
}

TEST_F(NativeApiTest,
       wait_frame_times_out_without_a_new_frame_and_returns_one_published_meanwhile) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair));
  auto& [name, server, client] = pair;
  ASSERT_TRUE(publish_frame(server, 1, 0.0));
  ReadFrame frame;
  // A zero timeout still returns a frame that was published but not yet read.
  ASSERT_TRUE(client.wait_frame(frame, std::chrono::milliseconds(0)));
  EXPECT_EQ(frame.frame_id, 1u);
  // Frame 1 has already been returned, so there is nothing new and the wait times out after 20 ms.
  EXPECT_EQ(client.wait_frame(frame, std::chrono::milliseconds(20)).code(),
            VORN_ERR_WAIT_TIMED_OUT);
  // A timed-out wait leaves the frame's stream list empty instead of keeping the previous frame's
  // views.
  EXPECT_TRUE(frame.streams.empty());

  // The producer publishes 30 ms after the wait has started, so the wait has to block and wake on
  // the new frame.
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(publish_frame(server, 2, 1.0));
  });
  const vorn::Status waited = client.wait_frame(frame, std::chrono::seconds(10));
  // The join comes before the ASSERT, since an early return would destroy a joinable std::thread
  // and std::terminate would end the process.
  producer.join();
  ASSERT_TRUE(waited) << waited.message();
  EXPECT_EQ(frame.frame_id, 2u);
  EXPECT_EQ(frame.find("counter")->as<std::uint64_t>()[0], 2u);
}

TEST_F(NativeApiTest, control_messages_reach_the_producer_with_the_senders_reader_id) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair));
  auto& [name, server, client] = pair;
  ASSERT_TRUE(client.send_control(0x3001, "go"));
  // A null pointer with zero length sends a message with an empty body.
  ASSERT_TRUE(client.send_control(0x3002, nullptr, 0));

  std::vector<vorn::ControlMessage> messages;
  // Messages arrive in the order they were sent, each tagged with the sender's reader id.
  ASSERT_TRUE(server.poll_control(messages));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].type, 0x3001u);
  EXPECT_EQ(messages[0].data, "go");
  EXPECT_EQ(messages[1].type, 0x3002u);
  EXPECT_TRUE(messages[1].data.empty());

  std::vector<vorn::ReaderInfo> readers;
  ASSERT_TRUE(server.readers(readers));
  std::vector<std::uint64_t> in_use;
  for (const vorn::ReaderInfo& reader : readers) {
    if (reader.in_use) in_use.push_back(reader.reader_id);
  }
  // The client is the only reader slot in use, and its id matches the one stamped on the messages.
  ASSERT_EQ(in_use, std::vector<std::uint64_t>{messages[0].reader_id});

  vorn::Inspector inspector;
  ASSERT_TRUE(inspector.open(name));
  vorn::HeaderInfo header;
  ASSERT_TRUE(inspector.header(header));
  // The inspector is not counted among the readers, so only the client is connected.
  EXPECT_EQ(header.readers_connected, 1u);
  EXPECT_EQ(header.version_major, 2u);
  std::vector<vorn::ReaderInfo> seen;
  ASSERT_TRUE(inspector.readers(seen));
  EXPECT_EQ(seen.size(), readers.size());
  std::vector<vorn::StreamInfo> streams;
  ASSERT_TRUE(inspector.streams(streams));
  EXPECT_EQ(streams.size(), kStreams.size());

  // The client stays idle from here on; the sleep lets it count as stale under the threshold
  // passed to reap_stale_readers.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::uint32_t reaped = 0;
  ASSERT_TRUE(server.reap_stale_readers(1'000'000, reaped));
  EXPECT_EQ(reaped, 1u);
  ASSERT_TRUE(inspector.header(header));
  // Reaping frees the client's reader slot, and the inspector sees the connected count fall to 0.
  EXPECT_EQ(header.readers_connected, 0u);
}

// A frame begun and never published leaves its slot marked as changing
// until the next publication there, which makes it readable again.
TEST_F(NativeApiTest, a_frame_left_unpublished_does_not_block_later_frames_of_its_slot) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair, 1));
  auto& [name, server, client] = pair;
  {
    Frame abandoned;
    ASSERT_TRUE(server.begin_frame(abandoned));
    ASSERT_TRUE(server.append(abandoned, kCounterId, "12345678", 8, 1));
  }
  // Publishing into that same single slot clears the mark, so the next read sees counter 9.
  ASSERT_TRUE(publish_frame(server, 9, 0.0));
  ReadFrame frame;
  ASSERT_TRUE(client.read_frame(frame));
  EXPECT_EQ(frame.find("counter")->as<std::uint64_t>()[0], 9u);
}

// The module's handle rules, with the core's reasons: a frame may be
// published again until a newer frame takes its slot, and none outlives its
// region.
TEST_F(NativeApiTest, frames_follow_the_handle_rules_and_refusals_carry_the_reasons) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair, 1));
  auto& [name, server, client] = pair;
  Frame first;
  ASSERT_TRUE(server.begin_frame(first));
  ASSERT_TRUE(server.publish(first, 0.0));
  // Republishing a frame whose slot no newer frame has taken succeeds and restamps its sim_time.
  EXPECT_TRUE(server.publish(first, 1.0));

  Frame second;
  ASSERT_TRUE(server.begin_frame(second));
  // With one slot, beginning second takes first's slot, so first is refused as superseded and the
  // message says so.
  const vorn::Status superseded = server.append(first, kCounterId, "x", 1, 1);
  EXPECT_EQ(superseded.code(), VORN_ERR_FRAME_HANDLE_SUPERSEDED);
  EXPECT_NE(superseded.message().find("newer frame"), std::string::npos) << superseded.message();

  vorn::Span<std::uint8_t> none;
  // 1 << 20 pixel elements exceed the frame's room; the refused span is left empty, not pointing
  // at part of the frame.
  EXPECT_EQ(server.reserve(second, kPixelsId, 1 << 20, 1, none).code(),
            VORN_ERR_RECORD_DOES_NOT_FIT);
  EXPECT_TRUE(none.empty());
  // A default-constructed Frame was never begun, so it is unknown rather than superseded.
  EXPECT_EQ(server.publish(Frame{}, 0.0).code(), VORN_ERR_UNKNOWN_FRAME);

  vorn::RegionConfig same;
  same.slots = 1;
  vorn::Server other;
  // A second Server cannot create a name that another server holds, and the refusal names the
  // region.
  const vorn::Status held = other.create(name, kStreams, same);
  EXPECT_EQ(held.code(), VORN_ERR_REGION_HELD);
  EXPECT_NE(held.message().find(name), std::string::npos) << held.message();

  ASSERT_TRUE(server.create(name, kStreams, same));
  // Creating anew invalidates every handle begun under the previous creation, so second is now
  // stale.
  EXPECT_EQ(server.publish(second, 0.0).code(), VORN_ERR_STALE_FRAME_HANDLE);
}

// The group a region is shared with is part of its configuration; one the
// system does not know refuses the creation before anything is made.
TEST_F(NativeApiTest, a_region_cannot_be_shared_with_a_group_that_does_not_exist) {
  const std::string name = region_name();
  vorn::RegionConfig grouped;
  grouped.group = "vorn-no-such-group";
  vorn::Server server;
  const vorn::Status refused = server.create(name, kStreams, grouped);
  EXPECT_EQ(refused.code(), VORN_ERR_GROUP_UNKNOWN);
  EXPECT_NE(refused.message().find(grouped.group), std::string::npos) << refused.message();
  vorn::RegionConfig owner_only;
  // The refused creation made nothing, so the same name is free to create without a group.
  EXPECT_TRUE(server.create(name, kStreams, owner_only));
  server.close();
}

// What a publication of Python's Server.publish checks, the C++ calls check
// too: typed reservations by their type, appends by the directory, sizes
// against overflow, names against a NUL byte that C would cut them at.
TEST_F(NativeApiTest, records_and_names_the_directory_cannot_hold_are_refused) {
  OpenPair pair;
  ASSERT_NO_FATAL_FAILURE(open(pair));
  auto& [name, server, client] = pair;
  Frame frame;
  ASSERT_TRUE(server.begin_frame(frame));
  vorn::Span<double> wrong_type;
  vorn::Span<float> too_many;
  vorn::Span<std::int64_t> unnamed;
  struct Case {
    const char* what;
    vorn::Status status;
    vorn_status expected;
    const char* in_message;
  };
  // Every status is computed while the array is built, in order, so all the refusals happen before
  // any check runs.
  const Case cases[] = {
      {"double into float32", server.reserve(frame, kPoseId, 7, 1, wrong_type),
       VORN_ERR_BUFFER_TYPE_MISMATCH, "float32"},
      {"a count whose bytes overflow",
       server.reserve(frame, kPoseId, (std::size_t{1} << 62) + 4, 1, too_many),
       VORN_ERR_SIZE_OVERFLOW, "4611686018427387908 elements of 4 bytes"},
      {"a stream not in the directory", server.reserve(frame, 77, 1, 1, unnamed),
       VORN_ERR_STREAM_NOT_IN_DIRECTORY, "stream 77"},
      {"append of a stream not in the directory", server.append(frame, 77, "abcd", 4, 1),
       VORN_ERR_STREAM_NOT_IN_DIRECTORY, "stream 77"},
      {"append of part of an element", server.append(frame, kPoseId, "0123456789", 10, 1),
       VORN_ERR_PARTIAL_ELEMENTS, "10 bytes"},
      {"a region name with a NUL byte", vorn::Server().create(std::string("cam\0era", 7), kStreams),
       VORN_ERR_NAME_HOLDS_NUL, "'cam\\0era'"},
      {"a stream name with a NUL byte",
       vorn::Server().create(region_name(), {{9, std::string("po\0se", 5), Dtype::f32, 1, 4,
                                              vorn::Layout::soa_scalar, ""}}),
       VORN_ERR_NAME_HOLDS_NUL, "'po\\0se'"},
      {"a client's name with a NUL byte", vorn::Client().open(name + std::string(1, '\0')),
       VORN_ERR_NAME_HOLDS_NUL, "NUL"},
      {"an inspector's name with a NUL byte", vorn::Inspector().open(name + std::string(1, '\0')),
       VORN_ERR_NAME_HOLDS_NUL, "NUL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.code(), c.expected) << c.what << ": " << c.status.message();
    EXPECT_NE(c.status.message().find(c.in_message), std::string::npos)
        << c.what << ": " << c.status.message();
  }
  // No refused reservation hands out memory: each span stays empty.
  EXPECT_TRUE(wrong_type.empty() && too_many.empty() && unnamed.empty());
  // A frame still left open after all these refusals does not stop a correct publication.
  ASSERT_TRUE(publish_frame(server, 3, 0.5)) << "the typed reservations of the right type";
}

TEST_F(NativeApiTest, closed_and_moved_from_handles_are_refused_with_a_reason) {
  const std::string name = region_name();
  vorn::Server server;
  ASSERT_TRUE(server.create(name, kStreams));
  Frame frame;
  ASSERT_TRUE(server.begin_frame(frame));
  vorn::Server moved = std::move(server);
  // A moved-from Server has no handle left, and its calls are refused as a null argument.
  EXPECT_EQ(server.begin_frame(frame).code(), VORN_ERR_NULL_ARGUMENT);
  // The frame begun before the move still belongs to the region, so the new owner can publish it.
  EXPECT_TRUE(moved.publish(frame, 0.0));
  moved.close();
  // After close there is no region, and even a begun frame cannot be published.
  EXPECT_EQ(moved.begin_frame(frame).code(), VORN_ERR_NO_REGION);
  EXPECT_EQ(moved.publish(frame, 0.0).code(), VORN_ERR_NO_REGION);

  vorn::Client client;
  ReadFrame read;
  EXPECT_FALSE(client.producer_alive());
  EXPECT_EQ(client.read_frame(read).code(), VORN_ERR_CLIENT_NOT_OPEN);
  // Closing the server removed the region, so the name can no longer be opened.
  EXPECT_EQ(client.open(name).code(), VORN_ERR_REGION_NOT_FOUND);
  // A frame that was never read is never reported intact.
  EXPECT_FALSE(client.frame_intact(read));
}

}  // namespace
