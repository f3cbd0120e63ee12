#include "module/frame_dict.h"

#include "module/region_buffer.h"
#include "module/reports.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// Interned once for the life of the process; never freed, since the module
// cannot be unloaded.
struct FrameDictKeys {
  PyObject* metadata = PyUnicode_InternFromString("__metadata__");
  PyObject* frame_id = PyUnicode_InternFromString("frame_id");
  PyObject* sim_time = PyUnicode_InternFromString("sim_time");
  PyObject* payload_bytes = PyUnicode_InternFromString("payload_bytes");
  PyObject* tlv_count = PyUnicode_InternFromString("tlv_count");
  PyObject* data = PyUnicode_InternFromString("data");
  PyObject* elem_count = PyUnicode_InternFromString("elem_count");
  PyObject* bytes = PyUnicode_InternFromString("bytes");
};

const FrameDictKeys& frame_dict_keys() {
  static const FrameDictKeys* keys = [] {
    auto* made = new FrameDictKeys;
    if (made->bytes == nullptr) throw py::error_already_set();
    return made;
  }();
  return *keys;
}

py::dict new_dict() {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) py::pybind11_fail("Could not allocate dict object!");
  return py::reinterpret_steal<py::dict>(dict);
}

void set_item(const py::dict& dict, PyObject* key, const py::object& value) {
  if (PyDict_SetItem(dict.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace

py::handle StreamKeys::key(const Client& client, std::uint32_t stream_id) {
  if (static_cache_version_ != client.static_cache_version()) {
    keys_.clear();
    static_cache_version_ = client.static_cache_version();
  }
  for (const auto& [id, key] : keys_) {
    if (id == stream_id) return key;
  }
  keys_.emplace_back(stream_id, decode_utf8(client.stream_key(stream_id)));
  return keys_.back().second;
}

py::object FrameDicts::read_latest(Client& client) {
  // The entry buffer is lent to this read and given back at the end; a read
  // started meanwhile (from a finalizer run by an allocation) finds none to
  // borrow and uses its own.
  LatestFrame frame;
  frame.streams.swap(spare_entries_);
  struct GiveBack {
    std::vector<FrameStreamEntry>& from;
    std::vector<FrameStreamEntry>& to;
    ~GiveBack() { to.swap(from); }
  } give_back{frame.streams, spare_entries_};
  if (!client.read_latest_frame(frame)) return py::none();
  const FrameDictKeys& key = frame_dict_keys();
  RegionViews views(client.view_keepalive());
  py::dict result = new_dict();
  py::dict metadata = new_dict();
  set_item(metadata, key.frame_id, py::int_(frame.frame_id));
  set_item(metadata, key.sim_time, py::float_(frame.sim_time));
  set_item(metadata, key.payload_bytes, py::int_(frame.payload_bytes));
  set_item(metadata, key.tlv_count, py::int_(frame.tlv_count));
  set_item(result, key.metadata, metadata);
  for (const FrameStreamEntry& entry : frame.streams) {
    py::dict stream = new_dict();
    set_item(stream, key.data, views.view(entry.data, entry.bytes));
    set_item(stream, key.elem_count, py::int_(entry.elem_count));
    set_item(stream, key.bytes, py::int_(entry.bytes));
    if (PyDict_SetItem(result.ptr(), keys_.key(client, entry.stream_id).ptr(), stream.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  return std::move(result);
}

}  // namespace vorn::module
