// A server inherited by a forked child: the child may neither write to its
// parent's region nor drain it, and ending the child leaves the parent's
// region, name and producer lock as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "consumer/client.h"
#include "platform/process_identity.h"
#include "producer/server.h"
#include "region/codes.h"
#include "support/child_process.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::ChildProcess;
using testing::Link;

constexpr RegionConfig kSmall{2, 2, 0, 256, 256};
constexpr std::uint32_t kStreamId = 4;

// One f64 stream of 8-byte single-component elements under kStreamId, which every child call
// names.
std::vector<StreamSpec> f64_stream() {
  StreamSpec stream;
  stream.id = kStreamId;
  stream.name = "values";
  stream.dtype_code = kDtypeF64;
  stream.components = 1;
  stream.bytes_per_elem = 8;
  return {stream};
}

// Through RegionTest, teardown fails for any region name still present, so the test must end with
// the parent's destroy.
class ServerForkTest : public testing::RegionTest<> {};

// Each call a child may try through an inherited server; true when the call
// was refused.
struct ChildCall {
  const char* what;
  // Makes the call and returns true when its result signals refusal: generation 0, false, nullptr,
  // an empty list or zero reaped.
  std::function<bool(Server&, FrameHandle&)> refused;
};

TEST_F(ServerForkTest, a_forked_child_is_refused_every_write_and_drain_naming_both_pids) {
  const std::string name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, kSmall, f64_stream()));
  // Begun in the parent before the fork, so the child holds a copy. The parent appends and
  // publishes through it after the child exits, which shows the child's attempts left it usable.
  FrameHandle parents_frame = server.begin_frame();
  const double value = 1.5;
  const std::vector<ChildCall> calls = {
      {"begin_frame", [](Server& s, FrameHandle&) { return s.begin_frame().generation == 0; }},
      {"append_stream",
       [&](Server& s, FrameHandle& f) { return !s.append_stream(f, kStreamId, &value, 8, 1); }},
      {"append_buffer",
       [&](Server& s, FrameHandle& f) {
         return !s.append_buffer(f, kStreamId, &value, 8, 1, "d");
       }},
      {"append_known_stream",
       [&](Server& s, FrameHandle& f) {
         return !s.append_known_stream(f, kStreamId, &value, 8, 1);
       }},
      {"reserve_stream",
       [](Server& s, FrameHandle& f) { return s.reserve_stream(f, kStreamId, 8, 1) == nullptr; }},
      {"reserve_elements",
       [](Server& s, FrameHandle& f) {
         return s.reserve_elements(f, kStreamId, kDtypeF64, 1, 1) == nullptr;
       }},
      {"publish_frame", [](Server& s, FrameHandle& f) { return !s.publish_frame(f, 1.0); }},
      {"publish",
       [&](Server& s, FrameHandle&) {
         const StreamData data{kStreamId, &value, 8, nullptr};
         return !s.publish(&data, 1, 1.0);
       }},
      {"poll_control", [](Server& s, FrameHandle&) { return s.poll_control(16).empty(); }},
      {"reap_stale_readers",
       [](Server& s, FrameHandle&) { return s.reap_stale_readers(UINT64_MAX, 0) == 0; }},
  };
  // Taken before the fork, so the child can check args[0] against its parent and args[1] against
  // its own pid.
  const std::uint64_t parent = current_process_id();
  // The child answers, per call, 1 when it was refused with the reason that
  // names both pids.
  ChildProcess child([&](const Link& link) {
    for (const ChildCall& call : calls) {
      const bool refused = call.refused(server, parents_frame);
      const Error& error = server.last_error().error();
      const bool named = error.code == ErrorCode::kServerOfAnotherProcess &&
                         error.args[0] == parent && error.args[1] == current_process_id();
      // Sends one char per call, in the order of calls, which is the order the parent reads them.
      // A failed send ends the child with 1.
      if (!link.send(static_cast<char>(refused && named ? 1 : 0))) return 1;
    }
    // Destroys the inherited server in the child. The checks after exit show that this left the
    // parent's name and lock in place.
    server.destroy();
    return 0;
  });
  ASSERT_TRUE(child.started());
  for (const ChildCall& call : calls) {
    char answer = 0;
    ASSERT_TRUE(child.link().receive(answer)) << call.what;
    EXPECT_EQ(answer, 1) << call.what << " was not refused, or not with both pids";
  }
  ASSERT_EQ(child.wait(), 0);

  EXPECT_TRUE(testing::region_file_exists(name)) << "the child's exit let go of the name";
  EXPECT_TRUE(server.append_stream(parents_frame, kStreamId, &value, 8, 1))
      << server.last_error().message();
  EXPECT_TRUE(server.publish_frame(parents_frame, 2.0));
  Server another;
  // The parent still holds the producer lock, so a second create on the name fails, and its error
  // names the parent's pid.
  EXPECT_FALSE(another.create(name, kSmall, f64_stream())) << "the child's exit let go of the lock";
  EXPECT_EQ(another.last_error().error().args[0], parent);
  Client client;
  ASSERT_TRUE(client.open(name));
  client.close();
  // Destroying the region here removes its name before RegionTest's teardown check runs.
  server.destroy();
}

}  // namespace
}  // namespace vorn
