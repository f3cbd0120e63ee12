// What stands behind the C interface's opaque handles: the core objects and
// the little state the interface keeps beside them (frames in progress by
// number, the frame last read, the messages last drained).
#pragma once

#include <cstddef>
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
  // The frames begun last, by number, newest at the back, published or not:
  // the core alone decides which of them may still write (a handle is
  // superseded once a newer frame is begun in its slot, and stale once the
  // region it was begun on is let go), so that its reasons are the ones the
  // Python module gives. Numbers are never reused. The oldest are forgotten
  // beyond remembered_frames, which is always more than the slots, so no
  // frame that may still write is ever forgotten.
  std::deque<std::pair<std::uint64_t, vorn::FrameHandle>> frames;
  std::uint64_t next_frame = 1;
  std::size_t remembered_frames = 0;
  std::vector<vorn::ControlMessage> polled;
  // The group the next creations share their region with; empty: none.
  std::string group;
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
