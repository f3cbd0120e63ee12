// The dict a frame read returns: "__metadata__" first, then one entry per
// stream record under the stream's name, each with a zero-copy view. A stream
// named "__metadata__" is keyed "stream_<id>", as a stream the directory does
// not name is, so that no stream hides the metadata.
//
// get_latest_frame's dicts hold byte views and the four metadata entries.
// read_frame and wait_frame add the frame's stamp to "__metadata__" ("slot",
// "write_seq", "checksum", "session_id"), which frame_intact reads back, and
// view each stream as an array of its element type where the directory
// allows (consumer/element_array.h).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "consumer/client.h"

namespace vorn::module {

// The fixed keys of frame dicts, interned once for the life of the process;
// never freed, since the module cannot be unloaded.
inline constexpr const char* kMetadataKey = "__metadata__";

struct FrameDictKeys {
  PyObject* metadata = PyUnicode_InternFromString(kMetadataKey);
  PyObject* frame_id = PyUnicode_InternFromString("frame_id");
  PyObject* sim_time = PyUnicode_InternFromString("sim_time");
  PyObject* payload_bytes = PyUnicode_InternFromString("payload_bytes");
  PyObject* tlv_count = PyUnicode_InternFromString("tlv_count");
  PyObject* data = PyUnicode_InternFromString("data");
  PyObject* elem_count = PyUnicode_InternFromString("elem_count");
  PyObject* bytes = PyUnicode_InternFromString("bytes");
  PyObject* slot = PyUnicode_InternFromString("slot");
  PyObject* write_seq = PyUnicode_InternFromString("write_seq");
  PyObject* checksum = PyUnicode_InternFromString("checksum");
  PyObject* session_id = PyUnicode_InternFromString("session_id");
};

const FrameDictKeys& frame_dict_keys();

// A new empty dict; raises "Could not allocate dict object!" when there is none.
pybind11::dict new_dict();
// dict[key] = value, raising the pending error when that fails.
void set_item(const pybind11::dict& dict, PyObject* key, const pybind11::object& value);
// Calls set(key, value) for each "__metadata__" entry of a frame dict, in
// order: the four of every read and, when stamped, the frame's stamp. The
// value is a double for "sim_time" and a std::uint64_t for the others.
template <typename Set>
void for_each_metadata(const LatestFrame& frame, bool stamped, Set&& set) {
  const FrameDictKeys& key = frame_dict_keys();
  set(key.frame_id, std::uint64_t{frame.frame_id});
  set(key.sim_time, frame.sim_time);
  set(key.payload_bytes, std::uint64_t{frame.payload_bytes});
  set(key.tlv_count, std::uint64_t{frame.tlv_count});
  if (!stamped) return;
  set(key.slot, std::uint64_t{frame.slot_index});
  set(key.write_seq, std::uint64_t{frame.write_seq});
  set(key.checksum, std::uint64_t{frame.checksum});
  set(key.session_id, std::uint64_t{frame.session_id});
}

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
// A stamped frame's streams go under their names, or, for programs that
// carry records on by id, under their stream ids as ints.
enum class StreamKeyForm { names, ids };

class FrameDicts {
 public:
  pybind11::object read_latest(Client& client);
  pybind11::object read_frame(Client& client) { return read_frame(client, StreamKeyForm::names); }
  pybind11::object read_frame(Client& client, StreamKeyForm form);
  // None on timeout or when the client is not open; raises the pending error
  // when a signal handler raised during the wait.
  pybind11::object wait_frame(Client& client, std::uint64_t timeout_ns,
                              StreamKeyForm form = StreamKeyForm::names);

 private:
  template <typename Read>
  pybind11::object read(Client& client, bool stamped, StreamKeyForm form, Read&& read_into);
  pybind11::object build(Client& client, const LatestFrame& frame, bool stamped,
                         StreamKeyForm form);

  StreamKeys keys_;
  std::vector<FrameStreamEntry> spare_entries_;
};

// The stamp a read_frame or wait_frame dict carries, or nothing for any other
// value (a get_latest_frame dict carries none).
std::optional<FrameStamp> frame_stamp(pybind11::handle frame);

}  // namespace vorn::module
