// The region's cross-process protocols over each platform's mappings, written
// once and run against each: reader-slot claims racing in separate processes,
// control rings fed by other processes, and waits woken from another process.
// The second processes are copies of this program (ProgramCopy).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "consumer/client.h"
#include "platform/shared_mapping.h"
#include "platform/wake_channel.h"
#include "producer/server.h"
#include "region/atomic_field.h"
#include "support/program_copy.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::ProgramCopy;

using RegionProcesses = testing::RegionTest<>;

constexpr std::uint32_t kMessagesPerSender = 300;
// How long a test waits for other processes before it calls them hung.
constexpr auto kHangGuard = std::chrono::seconds(60);

struct ClaimReport {
  std::uint32_t index;
  std::uint64_t id;
};

// Connects, reports the slot it holds (kNoReaderIndex for none) and keeps the
// connection until told to go.
VORN_CHILD_ENTRY(connect_and_report_slot) {
  Client client;
  if (!client.open(argument)) return 1;
  const ClaimReport report{client.claim().index, client.claim().id};
  if (!link.send(report)) return 2;
  link.await_signal();
  return 0;
}

// Sends kMessagesPerSender messages numbered 0, 1, ... (retrying while its ring
// is full), reports its reader id and keeps the connection until told to go.
VORN_CHILD_ENTRY(send_numbered_messages) {
  Client client;
  if (!client.open(argument)) return 1;
  for (std::uint32_t n = 0; n < kMessagesPerSender; ++n) {
    while (!client.send_control(7, &n, sizeof n)) std::this_thread::yield();
  }
  if (!link.send(client.claim().id)) return 2;
  link.await_signal();
  return 0;
}

// Waits on the region's first word while it holds 0 and reports the last
// outcome with the word it saw.
VORN_CHILD_ENTRY(wait_for_word) {
  SharedMapping mapping;
  WakeChannel channel;
  if (!mapping.open(argument, 64) || !channel.open(argument)) return 1;
  auto* word = reinterpret_cast<std::uint32_t*>(mapping.base());
  if (!link.signal()) return 2;
  const std::uint64_t timeout_ns = std::chrono::nanoseconds(kHangGuard).count();
  WaitOutcome outcome = WaitOutcome::kWoken;
  while (load_acquire(*word) == 0 && outcome != WaitOutcome::kTimedOut) {
    outcome = channel.wait(word, 0, timeout_ns);
  }
  const std::uint32_t report[2] = {static_cast<std::uint32_t>(outcome), load_acquire(*word)};
  return link.send(report) ? 0 : 3;
}

RegionConfig small_region(std::uint32_t reader_slots) {
  RegionConfig config;
  config.reader_slots = reader_slots;
  config.frame_bytes_cap = 256;
  config.control_per_reader = 512;
  return config;
}

TEST_F(RegionProcesses, processes_racing_for_slots_leave_one_holder_per_slot_and_the_rest_without) {
  constexpr std::uint32_t kSlots = 3;
  constexpr int kClients = 5;
  const auto name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, small_region(kSlots), {}));

  std::vector<std::unique_ptr<ProgramCopy>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<ProgramCopy>("connect_and_report_slot", name));
    ASSERT_TRUE(clients.back()->started());
  }
  std::map<std::uint32_t, std::uint64_t> holders;
  int without = 0;
  for (const auto& client : clients) {
    ClaimReport report{};
    ASSERT_TRUE(client->link().receive(report));
    if (report.index == kNoReaderIndex) {
      ++without;
    } else {
      EXPECT_TRUE(holders.emplace(report.index, report.id).second) << "slot held twice";
    }
  }
  EXPECT_EQ(holders.size(), kSlots);
  EXPECT_EQ(without, kClients - static_cast<int>(kSlots));
  EXPECT_EQ(server.header_report()->readers_connected, kSlots);
  const auto listing = server.snapshot_readers();
  ASSERT_EQ(listing.size(), kSlots);
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    EXPECT_TRUE(listing[i].in_use);
    EXPECT_EQ(listing[i].reader_id, holders[i]);
  }

  for (const auto& client : clients) {
    ASSERT_TRUE(client->link().signal());
    EXPECT_EQ(client->wait(), 0);
  }
  EXPECT_EQ(server.header_report()->readers_connected, 0U) << "every holder released at exit";
}

TEST_F(RegionProcesses, messages_from_other_processes_arrive_whole_in_order_under_the_senders_ids) {
  constexpr int kSenders = 2;
  const auto name = region_name();
  Server server;
  ASSERT_TRUE(server.create(name, small_region(kSenders), {}));
  std::vector<std::unique_ptr<ProgramCopy>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<ProgramCopy>("send_numbered_messages", name));
    ASSERT_TRUE(senders.back()->started());
  }

  std::map<std::uint64_t, std::vector<std::uint32_t>> received;
  std::size_t total = 0;
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (total < kSenders * kMessagesPerSender && std::chrono::steady_clock::now() < give_up) {
    for (const ControlMessage& message : server.poll_control(64)) {
      ASSERT_EQ(message.type, 7U);
      ASSERT_EQ(message.data.size(), sizeof(std::uint32_t));
      std::uint32_t n = 0;
      std::memcpy(&n, message.data.data(), sizeof n);
      received[message.reader_id].push_back(n);
      ++total;
    }
    std::this_thread::yield();
  }

  std::set<std::uint64_t> sender_ids;
  for (const auto& sender : senders) {
    std::uint64_t id = 0;
    ASSERT_TRUE(sender->link().receive(id));
    sender_ids.insert(id);
    ASSERT_TRUE(sender->link().signal());
    EXPECT_EQ(sender->wait(), 0);
  }
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kSenders));
  for (const auto& [id, numbers] : received) {
    EXPECT_EQ(sender_ids.count(id), 1U) << "a message under an id no sender held";
    ASSERT_EQ(numbers.size(), kMessagesPerSender);
    for (std::uint32_t n = 0; n < kMessagesPerSender; ++n) EXPECT_EQ(numbers[n], n);
  }
}

// Wakes come both while the waiters are surely asleep and right after they
// announced themselves, when a waiter may not have started waiting yet: a wake
// lost there would leave it asleep until the hang guard.
class WakeAcrossProcesses : public testing::RegionTest<::testing::TestWithParam<int>> {};

TEST_P(WakeAcrossProcesses, one_wake_reaches_every_waiting_process) {
  constexpr int kWaiters = 3;
  const auto name = this->region_name();
  SharedMapping mapping;
  WakeChannel channel;
  ASSERT_TRUE(mapping.create(name, 64));
  ASSERT_TRUE(channel.open(name));
  auto* word = reinterpret_cast<std::uint32_t*>(mapping.base());

  std::vector<std::unique_ptr<ProgramCopy>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<ProgramCopy>("wait_for_word", name));
    ASSERT_TRUE(waiters.back()->started());
  }
  for (const auto& waiter : waiters) ASSERT_TRUE(waiter->link().await_signal());
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  store_seq_cst(*word, std::uint32_t{1});
  channel.wake_all(word);

  for (const auto& waiter : waiters) {
    std::uint32_t report[2] = {};
    ASSERT_TRUE(waiter->link().receive(report));
    EXPECT_EQ(report[0], static_cast<std::uint32_t>(WaitOutcome::kWoken));
    EXPECT_EQ(report[1], 1U);
    EXPECT_EQ(waiter->wait(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(DelaysBeforeTheWakeInMs, WakeAcrossProcesses,
                         ::testing::Values(0, 0, 0, 200));

TEST_F(RegionProcesses, a_wait_without_a_wake_times_out_and_one_on_a_changed_word_returns_at_once) {
  const auto name = region_name();
  SharedMapping mapping;
  WakeChannel channel;
  ASSERT_TRUE(mapping.create(name, 64));
  ASSERT_TRUE(channel.open(name));
  auto* word = reinterpret_cast<std::uint32_t*>(mapping.base());
  WaitOutcome outcome = WaitOutcome::kWoken;
  for (int tries = 0; tries < 100 && outcome == WaitOutcome::kWoken; ++tries) {
    outcome = channel.wait(word, 0, 20000000);
  }
  EXPECT_EQ(outcome, WaitOutcome::kTimedOut);
  EXPECT_EQ(channel.wait(word, 5, 60000000000ULL), WaitOutcome::kWoken);
}

}  // namespace
}  // namespace vorn
