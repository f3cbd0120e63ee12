// What stands behind the C interface's opaque handles: the core objects and
// the little state the interface keeps beside them (frames in progress by
// number, the frame last read, the messages last drained).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "consumer/client.h"
#include "inspect/inspector.h"
#include "producer/server.h"

struct vorn_server {
  vorn::Server core;
  // Frames begun and neither published nor dropped, by number. Numbers are
  // never reused, so a number that is not here is stale.
  std::vector<std::pair<std::uint64_t, vorn::FrameHandle>> frames;
  std::uint64_t next_frame = 1;
  std::vector<vorn::ControlMessage> polled;
};

struct vorn_client {
  vorn::Client core;
  vorn::LatestFrame frame;
  bool has_frame = false;
  // Keys of the last frame's streams that the directory does not name; a
  // deque keeps each key where it is while more are added.
  std::deque<std::string> unnamed_keys;
};

struct vorn_inspector {
  vorn::Inspector core;
  std::vector<vorn::StreamSpec> streams;
};
