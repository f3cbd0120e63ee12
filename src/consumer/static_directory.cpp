// The client's cache of the stream directory.
//
// The producer writes the directory, then increments static_gen (sync:
// directory written). A refresh loads static_gen with acquire ordering before
// its walk and loads it again after an acquire fence; a change in between
// means the directory was rewritten during the walk.
#include <atomic>
#include <string>

#include "consumer/client.h"
#include "region/atomic_field.h"

namespace vorn {

bool Client::refresh_static() {
  const RegionView view = view_of(mapping_);
  const RegionHeader* header = view.header();
  if (header == nullptr || !header_geometry_ok(*header)) return false;
  const std::uint32_t generation = load_acquire(header->static_gen);  // sync: directory written
  static_cache_.session_id = load_relaxed(header->session_id);
  static_cache_.static_gen = generation;
  static_cache_.static_hash = load_relaxed(header->static_hash);
  static_cache_.static_bytes = load_relaxed(header->static_bytes);
  static_cache_.streams.clear();
  ++static_cache_version_;
  const std::uint8_t* static_dir =
      view.bytes(load_relaxed(header->static_offset), static_cache_.static_bytes);
  if (static_dir == nullptr) return false;
  static_cache_.streams = walk_stream_descriptors(static_dir, static_cache_.static_bytes);
  std::atomic_thread_fence(std::memory_order_acquire);
  return load_relaxed(header->static_gen) == generation;
}

const std::vector<StreamSpec>& Client::streams_info() {
  if (!static_loaded_) static_loaded_ = refresh_static();
  return static_cache_.streams;
}

const StreamSpec* Client::find_stream(std::uint32_t stream_id) const {
  for (const StreamSpec& stream : static_cache_.streams) {
    if (stream.id == stream_id) return &stream;
  }
  return nullptr;
}

std::string Client::stream_key(std::uint32_t stream_id) const {
  const StreamSpec* stream = find_stream(stream_id);
  if (stream == nullptr) return "stream_" + std::to_string(stream_id);
  return stream->name.substr(0, stream->name.find('\0'));
}

}  // namespace vorn
