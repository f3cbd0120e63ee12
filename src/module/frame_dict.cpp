/*
 * Builds the dicts that frame reads return and reads the stamp back out of them. FrameDicts::read
 * lends its spare entry buffer to a LatestFrame and runs the given read callback. On success,
 * build fills a fresh dict: the metadata first, then one dict per stream holding its view, element
 * count and byte size, keyed by a cached decoded name or by the stream id. StreamKeys keeps
 * decoded names until the client's static cache version changes. frame_stamp parses the stamp back
 * and yields nothing for any missing, non-integer or out-of-range entry.
 */
#include "module/frame_dict.h"

#include <string>
#include <type_traits>

#include "module/region_buffer.h"
#include "module/reports.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// A wait on the interpreter's behalf: it sleeps without the interpreter lock,
// so other threads run, and stops when a signal handler raised (Ctrl-C).
class InterpreterWaitHost final : public WaitHost {
 public:
  WaitOutcome block(const WakeChannel& channel, const std::uint32_t* word, std::uint32_t expected,
                    std::uint64_t timeout_ns) override {
    // The interpreter lock is released only for the blocking wait and is taken back when released
    // goes out of scope.
    py::gil_scoped_release released;
    return channel.wait(word, expected, timeout_ns);
  }
  // PyErr_CheckSignals runs the pending handlers; a nonzero result means one raised and left its
  // error pending for wait_frame to raise.
  bool interrupted() override { return PyErr_CheckSignals() != 0; }
};

// The unsigned integer under key, or nothing when it is missing or not one.
std::optional<std::uint64_t> uint_item(PyObject* dict, PyObject* key) {
  // A null result with no error pending means the key is missing; a null result with an error
  // pending is a real failure and is raised.
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (value == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return std::nullopt;
  }
  // Only exact ints are accepted, so a bool does not pass. A negative or too large value sets an
  // overflow error, which is cleared and turned into nothing.
  if (!PyLong_CheckExact(value)) return std::nullopt;
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  // -1 is both the error return and the valid value 2^64-1, so the pending error tells the two
  // apart.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

}  // namespace

py::dict new_dict() {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) py::pybind11_fail("Could not allocate dict object!");
  return py::reinterpret_steal<py::dict>(dict);
}

void set_item(const py::dict& dict, PyObject* key, const py::object& value) {
  if (PyDict_SetItem(dict.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
}

const FrameDictKeys& frame_dict_keys() {
  // A function-local static is initialised once. If interning fails, the throw leaves the static
  // unset and the next call tries again.
  static const FrameDictKeys* keys = [] {
    auto* made = new FrameDictKeys;
    if (made->session_id == nullptr) throw py::error_already_set();
    return made;
  }();
  return *keys;
}

py::handle StreamKeys::key(const Client& client, std::uint32_t stream_id) {
  // A new directory version drops every cached key so that renamed streams decode afresh.
  if (static_cache_version_ != client.static_cache_version()) {
    keys_.clear();
    static_cache_version_ = client.static_cache_version();
  }
  for (const auto& [id, key] : keys_) {
    if (id == stream_id) return key;
  }
  std::string name = client.stream_key(stream_id);
  // The metadata keeps its key whatever the streams are called.
  if (name == kMetadataKey) name = "stream_" + std::to_string(stream_id);
  // A name that fails to decode raises before it is kept.
  keys_.emplace_back(stream_id, decode_utf8(name));
  return keys_.back().second;
}

py::object FrameDicts::read_latest(Client& client) {
  return read(client, false, StreamKeyForm::names,
              [&](LatestFrame& frame) { return client.read_latest_frame(frame); });
}

py::object FrameDicts::read_frame(Client& client, StreamKeyForm form) {
  return read(client, true, form, [&](LatestFrame& frame) { return client.read_frame(frame); });
}

py::object FrameDicts::wait_frame(Client& client, std::uint64_t timeout_ns, StreamKeyForm form) {
  InterpreterWaitHost host;
  return read(client, true, form, [&](LatestFrame& frame) {
    // An interrupted wait raises the error that the signal handler left pending; a timeout or a
    // closed client returns false and so gives None.
    const FrameWaitResult result = client.wait_frame(frame, timeout_ns, host);
    if (result == FrameWaitResult::kInterrupted) throw py::error_already_set();
    return result == FrameWaitResult::kFrame;
  });
}

template <typename Read>
py::object FrameDicts::read(Client& client, bool stamped, StreamKeyForm form, Read&& read_into) {
  // The entry buffer is lent to this read and given back at the end; a read
  // started meanwhile (from a finalizer run by an allocation, or by another
  // thread while a wait sleeps) finds none to borrow and uses its own.
  LatestFrame frame;
  // GiveBack's destructor swaps the buffer back on every exit, including exceptions, so the
  // capacity it grew is reused by the next read.
  frame.streams.swap(spare_entries_);
  struct GiveBack {
    std::vector<FrameStreamEntry>& from;
    std::vector<FrameStreamEntry>& to;
    ~GiveBack() { to.swap(from); }
  } give_back{frame.streams, spare_entries_};
  if (!read_into(frame)) return py::none();
  return build(client, frame, stamped, form);
}

py::object FrameDicts::build(Client& client, const LatestFrame& frame, bool stamped,
                             StreamKeyForm form) {
  const FrameDictKeys& key = frame_dict_keys();
  RegionViews views(client.view_keepalive());
  py::dict result = new_dict();
  py::dict metadata = new_dict();
  // The metadata goes in first so that it is the dict's first entry, which FilledFrame::remember
  // requires.
  for_each_metadata(frame, stamped, [&](PyObject* name, auto value) {
    if constexpr (std::is_same_v<decltype(value), double>) {
      set_item(metadata, name, py::float_(value));
    } else {
      set_item(metadata, name, py::int_(value));
    }
  });
  set_item(result, key.metadata, metadata);
  for (const FrameStreamEntry& entry : frame.streams) {
    py::dict stream = new_dict();
    // Stamped reads view the data as a typed element array; unstamped reads view entry.bytes
    // bytes.
    set_item(stream, key.data,
             stamped ? views.array_view(entry.data,
                                        element_array(client.find_stream(entry.stream_id), entry))
                     : views.view(entry.data, entry.bytes));
    set_item(stream, key.elem_count, py::int_(entry.elem_count));
    set_item(stream, key.bytes, py::int_(entry.bytes));
    // Int keys in the ids form cannot collide with the "__metadata__" string key.
    const py::object key =
        form == StreamKeyForm::ids
            ? py::int_(entry.stream_id)
            : py::reinterpret_borrow<py::object>(keys_.key(client, entry.stream_id));
    if (PyDict_SetItem(result.ptr(), key.ptr(), stream.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  return std::move(result);
}

// A value that is not a dict, or that lacks a metadata dict, yields nothing; only lookup failures
// raise.
std::optional<FrameStamp> frame_stamp(py::handle frame) {
  const FrameDictKeys& key = frame_dict_keys();
  if (!PyDict_Check(frame.ptr())) return std::nullopt;
  PyObject* metadata = PyDict_GetItemWithError(frame.ptr(), key.metadata);
  if (metadata == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return std::nullopt;
  }
  if (!PyDict_Check(metadata)) return std::nullopt;
  const auto session_id = uint_item(metadata, key.session_id);
  const auto slot = uint_item(metadata, key.slot);
  const auto frame_id = uint_item(metadata, key.frame_id);
  const auto write_seq = uint_item(metadata, key.write_seq);
  const auto checksum = uint_item(metadata, key.checksum);
  const auto payload_bytes = uint_item(metadata, key.payload_bytes);
  if (!session_id || !slot || !frame_id || !write_seq || !checksum || !payload_bytes) {
    return std::nullopt;
  }
  // The 32-bit fields are range-checked before narrowing; for example, a slot of 2^32 yields
  // nothing instead of wrapping to 0.
  if (*slot > UINT32_MAX || *checksum > UINT32_MAX || *payload_bytes > UINT32_MAX) {
    return std::nullopt;
  }
  return FrameStamp{*session_id,
                    static_cast<std::uint32_t>(*slot),
                    *frame_id,
                    *write_seq,
                    static_cast<std::uint32_t>(*checksum),
                    static_cast<std::uint32_t>(*payload_bytes)};
}

}  // namespace vorn::module
