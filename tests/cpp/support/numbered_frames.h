// Frames that carry one number, for the tests of waiting: the producer
// publishes a round's number and a waiter tells by it which frame it got.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "consumer/client.h"
#include "producer/server.h"
#include "region/atomic_field.h"
#include "support/raw_region.h"

namespace vorn::testing {

inline const std::vector<StreamSpec> kNumberStream = {{1, 9, 1, 0, 8, "n", ""}};
inline constexpr RegionConfig kNumberRegion{3, 4, 0, 64, 0};
// One frame slot, which every publication rewrites.
inline constexpr RegionConfig kOneSlotNumberRegion{1, 4, 0, 64, 0};

inline void publish_number(Server& server, std::uint64_t number) {
  FrameHandle frame = server.begin_frame();
  ASSERT_TRUE(server.append_stream(frame, 1, &number, sizeof number, 1));
  ASSERT_TRUE(server.publish_frame(frame, 0.0));
}

// The frame's number, or 0 when it is not a frame of one number.
inline std::uint64_t number_of(const LatestFrame& frame) {
  std::uint64_t number = 0;
  if (frame.streams.size() == 1 && frame.streams[0].bytes == sizeof number) {
    std::memcpy(&number, frame.streams[0].data, sizeof number);
  }
  return number;
}

// The region's count of waiting clients, or 0xFFFFFFFF when it cannot be
// mapped.
inline std::uint32_t frame_waiters(const std::string& region) {
  RawMapping raw(region);
  return raw.ok() ? load_relaxed(raw.header().frame_waiters) : 0xFFFFFFFFU;
}

}  // namespace vorn::testing
