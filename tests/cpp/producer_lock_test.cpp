// One live producer per region, on every system: the producer lock refuses a
// second creation while the producer lives, in this process or another, and
// is gone with the producer's process however it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "consumer/client.h"
#include "platform/process_identity.h"
#include "producer/server.h"
#include "support/program_copy.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::ProgramCopy;

constexpr RegionConfig kSmall{1, 2, 0, 64, 0};

// Creates the region, says so, and ends when told to: without letting go of
// anything when the argument asks for an abrupt end.
VORN_CHILD_ENTRY(produce_until_told) {
  const std::string name = argument.substr(0, argument.find('+'));
  Server server;
  if (!server.create(name, kSmall, {})) return 2;
  if (!link.signal()) return 3;
  link.await_signal();
  if (argument.find("+abrupt") != std::string::npos) std::_Exit(0);
  return 0;
}

class ProducerLockTest : public testing::RegionTest<> {};

TEST_F(ProducerLockTest, a_second_server_of_this_process_is_refused_until_the_first_lets_go) {
  const std::string name = region_name();
  Server first;
  ASSERT_TRUE(first.create(name, kSmall, {}));
  Client client;
  ASSERT_TRUE(client.open(name));
  EXPECT_TRUE(client.producer_alive());
  Server second;
  EXPECT_FALSE(second.create(name, kSmall, {}));
  EXPECT_FALSE(second.has_region());
  EXPECT_EQ(second.last_error().code(), ErrorCode::kRegionHeld);
  EXPECT_EQ(second.last_error().error().args[0], current_process_id());
  FrameHandle frame = first.begin_frame();
  EXPECT_TRUE(first.publish_frame(frame, 1.0)) << "the refused creation reset nothing";
  EXPECT_TRUE(first.create(name, kSmall, {})) << "the producer itself may create again";
  first.destroy();
  EXPECT_FALSE(client.producer_alive());
  EXPECT_TRUE(second.create(name, kSmall, {})) << "a name held only by clients is created anew";
  EXPECT_TRUE(client.producer_alive());
  second.destroy();
  client.close();
}

// How the producer process ends.
class ProducerEndTest : public testing::RegionTest<::testing::TestWithParam<const char*>> {};

TEST_P(ProducerEndTest, another_process_producing_refuses_creation_until_it_ends) {
  const std::string name = region_name();
  auto producer = std::make_unique<ProgramCopy>("produce_until_told", name + GetParam());
  ASSERT_TRUE(producer->started());
  ASSERT_TRUE(producer->link().await_signal());
  Client client;
  ASSERT_TRUE(client.open(name));
  EXPECT_TRUE(client.producer_alive());
  Server server;
  EXPECT_FALSE(server.create(name, kSmall, {}));
  EXPECT_EQ(server.last_error().code(), ErrorCode::kRegionHeld);
  EXPECT_NE(server.last_error().error().args[0], current_process_id());
  ASSERT_TRUE(producer->link().signal());
  EXPECT_EQ(producer->wait(), 0);
  producer.reset();
  EXPECT_FALSE(client.producer_alive());
  EXPECT_TRUE(server.create(name, kSmall, {}));
  server.destroy();
  client.close();
}

INSTANTIATE_TEST_SUITE_P(Ends, ProducerEndTest, ::testing::Values("", "+abrupt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "letting_go" : "abruptly");
                         });

}  // namespace
}  // namespace vorn
