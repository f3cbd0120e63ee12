// Reader side of "directory written" and the session pair: the client's cache
// of the stream directory; see region/PROTOCOL.md, "Sessions".
//
// A refresh copies between directory_begin and directory_retry, so it keeps
// a directory only when one creation wrote it whole: the session is non-zero
// (no creation under way) and neither it nor the generation moved. A
// generation of 0 means an empty directory once the session is set; a
// base-format creator sets its session before the directory, so bytes under
// generation 0 are a directory still being written.
#include <string>

#include "consumer/client.h"
#include "region/atomic_field.h"
#include "region/session.h"

namespace vorn {

bool Client::refresh_static() {
  const RegionView view = view_of(mapping_);
  const RegionHeader* header = view.header();
  if (header == nullptr || !header_geometry_ok(*header)) return false;
  directory_session_ = 0;
  const DirectoryStamp begun = directory_begin(*header);
  static_cache_.session_id = begun.session_id;
  static_cache_.static_gen = begun.generation;
  static_cache_.static_hash = load_relaxed(header->static_hash);
  static_cache_.static_bytes = load_relaxed(header->static_bytes);
  static_cache_.streams.clear();
  ++static_cache_version_;
  // While a creation is under way there is no directory: the cache holds none.
  if (!begun.ready()) return false;
  const std::uint8_t* static_dir =
      view.bytes(load_relaxed(header->static_offset), static_cache_.static_bytes);
  if (static_dir == nullptr) return false;
  static_cache_.streams = walk_stream_descriptors(static_dir, static_cache_.static_bytes);
  if (directory_retry(*header, begun) ||
      (begun.generation == 0 && static_cache_.static_bytes != 0)) {
    return false;
  }
  directory_session_ = begun.session_id;
  return true;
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
