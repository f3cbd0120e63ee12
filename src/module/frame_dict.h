// The dict a latest-frame read returns: "__metadata__" first, then one entry
// per stream record under the stream's name, each with a zero-copy view.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "consumer/client.h"

namespace vorn::module {

// The Python keys of a client's streams, decoded once per directory version
// instead of once per frame. A name that does not decode is not kept, so every
// read of such a stream raises the decoder's error again.
class StreamKeys {
 public:
  pybind11::handle key(const Client& client, std::uint32_t stream_id);

 private:
  std::uint64_t static_cache_version_ = 0;
  std::vector<std::pair<std::uint32_t, pybind11::object>> keys_;
};

// Reads a client's latest frame into a new dict, or None. Keeps what it can
// reuse from one read to the next: the decoded keys and the entry buffer.
class FrameDicts {
 public:
  pybind11::object read_latest(Client& client);

 private:
  StreamKeys keys_;
  std::vector<FrameStreamEntry> spare_entries_;
};

}  // namespace vorn::module
