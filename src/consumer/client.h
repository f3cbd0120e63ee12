// The consumer: opens a region by name, holds a reader slot, caches the stream
// directory, reads the latest frame in place and sends control messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "region/control_ring.h"
#include "region/layout.h"
#include "region/platform/process_identity.h"
#include "region/platform/shared_mapping.h"
#include "region/reader_slots.h"
#include "region/records.h"

namespace vorn {

// The directory as the last refresh parsed it, with the header values it was
// taken from.
struct StaticCache {
  std::uint64_t session_id = 0;
  std::uint64_t static_hash = 0;
  std::uint32_t static_gen = 0;
  std::uint32_t static_bytes = 0;
  std::vector<StreamSpec> streams;
};

// One accepted frame. The stream entries point into the client's view; they
// stay readable while a keepalive of that view (Client::view_keepalive) lives.
struct LatestFrame {
  std::uint64_t frame_id = 0;
  double sim_time = 0.0;
  std::uint32_t payload_bytes = 0;
  std::uint32_t tlv_count = 0;
  std::vector<FrameStreamEntry> streams;
};

class Client {
 public:
  Client() = default;
  ~Client() { disconnect(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Releases any earlier connection first. True once the region is mapped,
  // whether or not a reader slot and the directory could be had.
  bool open(std::string_view name);
  void close();
  bool is_open() const { return mapping_.base() != nullptr; }
  std::optional<HeaderReport> header_report() const;

  bool refresh_static();
  // Changes whenever a refresh replaces the cached streams, so derived caches
  // (the Python keys of a frame dict) know when to rebuild.
  std::uint64_t static_cache_version() const { return static_cache_version_; }
  // The cached streams, refreshed first when the last refresh did not succeed.
  const std::vector<StreamSpec>& streams_info();
  // The first cached stream with this id, or nullptr.
  const StreamSpec* find_stream(std::uint32_t stream_id) const;
  // The key a frame's stream is reported under: the cached name up to its
  // first NUL byte, or "stream_<id>" for an id the directory does not name.
  std::string stream_key(std::uint32_t stream_id) const;

  // False when there is no valid frame at this moment. `frame` is reused, so
  // a caller reading in a loop allocates nothing once its capacity suffices.
  bool read_latest_frame(LatestFrame& frame);

  bool send_control(std::uint32_t type, const void* data, std::uint64_t length);

  std::shared_ptr<void> view_keepalive() const { return mapping_.view_keepalive(); }
  const ReaderClaim& claim() const { return claim_; }

 private:
  void disconnect();
  // Whether this process made the client's claim. A claim inherited across
  // fork is the parent's: it is forgotten without touching the region. Whether
  // the slot is still the claim's is settled by each write to it.
  bool holds_claim();

  SharedMapping mapping_;
  ReaderClaim claim_;
  ProcessId claim_pid_ = 0;
  StaticCache static_cache_;
  std::uint64_t static_cache_version_ = 0;
  bool static_loaded_ = false;
};

}  // namespace vorn
