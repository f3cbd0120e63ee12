/*
 * Fills a caller's dict with the latest frame, keeping the dicts, ints and memoryviews it already
 * holds wherever their values are unchanged. read_into reads into frame_ and first tries
 * filled_.refresh; when that fails it rebuilds the metadata and per-stream child dicts, puts the
 * keys in order and remembers the result. view_for keeps array memoryviews keyed by data pointer
 * and array shape, and clears them when the mapping changes or the cache fills. reading_ refuses
 * re-entry, because replacing a dict entry can run Python code.
 */
#include "module/reused_frame.h"

#include <cstdint>
#include <stdexcept>

#include "module/region_buffer.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// Views of every slot's records of a few streams; past this the cache is
// started afresh, so that frames whose records keep moving cannot grow it.
constexpr std::size_t kMaxCachedViews = 64;

// format is compared by pointer, not by its text.
bool same_array(const ElementArray& a, const ElementArray& b) {
  return a.format == b.format && a.itemsize == b.itemsize && a.ndim == b.ndim &&
         a.shape[0] == b.shape[0] && a.shape[1] == b.shape[1];
}

// frame[key] when it is a dict, else a new dict stored there; borrowed from frame.
PyObject* child_dict(PyObject* frame, PyObject* key) {
  // PyDict_GetItemWithError returns nullptr both for a missing key and on error, so PyErr_Occurred
  // tells the two apart.
  PyObject* child = PyDict_GetItemWithError(frame, key);
  if (child == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // A value that is not exactly a dict, e.g. a subclass or a list the caller put there, is
  // replaced by a new dict.
  if (child != nullptr && PyDict_CheckExact(child)) return child;
  const py::dict made = new_dict();
  if (PyDict_SetItem(frame, key, made.ptr()) != 0) throw py::error_already_set();
  return made.ptr();
}

// dict[key] = value unless it already holds that number, which saves making
// an object and freeing the one it replaces.
void update_item(PyObject* dict, PyObject* key, std::uint64_t value) {
  PyObject* held = PyDict_GetItemWithError(dict, key);
  if (held == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (held != nullptr && PyLong_CheckExact(held)) {
    // A negative or oversized held int sets an error here; it is cleared and the entry is
    // overwritten.
    const unsigned long long number = PyLong_AsUnsignedLongLong(held);
    if (number == value && !PyErr_Occurred()) return;
    PyErr_Clear();
  }
  const py::int_ made(value);
  if (PyDict_SetItem(dict, key, made.ptr()) != 0) throw py::error_already_set();
}

void update_item(PyObject* dict, PyObject* key, double value) {
  PyObject* held = PyDict_GetItemWithError(dict, key);
  if (held == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // The comparison is exact, so a NaN never matches and is always replaced.
  if (held != nullptr && PyFloat_CheckExact(held) && PyFloat_AS_DOUBLE(held) == value) return;
  const py::float_ made(value);
  if (PyDict_SetItem(dict, key, made.ptr()) != 0) throw py::error_already_set();
}

void update_item(PyObject* dict, PyObject* key, PyObject* value) {
  PyObject* held = PyDict_GetItemWithError(dict, key);
  if (held == nullptr && PyErr_Occurred()) throw py::error_already_set();
  // Compared by identity, so the same cached view object is kept in place.
  if (held != value && PyDict_SetItem(dict, key, value) != 0) throw py::error_already_set();
}

// Keys are str: the interned metadata key and the decoded stream names.
bool equal_keys(PyObject* a, PyObject* b) {
  if (a == b) return true;
  // PyUnicode_Compare returns -1 for less-than as well as on error, so PyErr_Occurred decides
  // which it was.
  const int order = PyUnicode_Compare(a, b);
  if (order == -1 && PyErr_Occurred()) throw py::error_already_set();
  return order == 0;
}

}  // namespace

bool ReusedFrames::read_into(Client& client, PyObject* frame) {
  if (!PyDict_Check(frame)) throw py::type_error("read_frame_into: frame must be a dict");
  // Replacing an entry may run a finalizer of the caller's, which may read again.
  if (reading_) throw std::runtime_error("read_frame_into: already reading into a frame");
  reading_ = true;
  // Done clears reading_ on every exit, including when a throw leaves the function.
  struct Done {
    bool& reading;
    ~Done() { reading = false; }
  } done{reading_};
  // With no frame read, false is returned and the caller's dict is left as it was.
  if (!client.read_frame(frame_)) return false;
  const FilledFrame::Source source{client.static_cache_version(), client.view_keepalive().get()};
  const auto view_of_entry = [&](const FrameStreamEntry& entry) { return view_for(client, entry); };
  // A successful refresh is the fast path. Otherwise forget drops the stale record before the full
  // rebuild.
  if (filled_.refresh(frame, frame_, source, view_of_entry)) return true;
  filled_.forget();

  const FrameDictKeys& key = frame_dict_keys();
  const auto metadata = py::reinterpret_borrow<py::dict>(child_dict(frame, key.metadata));
  for_each_metadata(frame_, true,
                    [&](PyObject* name, auto value) { update_item(metadata.ptr(), name, value); });
  // The keys in read_frame's order: the metadata, then each stream where it
  // first appears.
  std::vector<PyObject*>& order = order_;
  // order_ is a member so its storage is reused; each call resets it to the metadata key alone.
  order.assign(1, key.metadata);
  for (const FrameStreamEntry& entry : frame_.streams) {
    PyObject* name = keys_.key(client, entry.stream_id).ptr();
    bool listed = false;
    // Streams that share a key are listed once. The later entry reuses the same child dict and
    // overwrites its values.
    for (PyObject* seen : order) listed = listed || equal_keys(seen, name);
    if (!listed) order.push_back(name);
    const auto stream = py::reinterpret_borrow<py::dict>(child_dict(frame, name));
    update_item(stream.ptr(), key.data, view_for(client, entry));
    update_item(stream.ptr(), key.elem_count, std::uint64_t{entry.elem_count});
    update_item(stream.ptr(), key.bytes, std::uint64_t{entry.bytes});
  }
  put_in_order(frame, order);
  filled_.remember(frame, frame_, source);
  return true;
}

PyObject* ReusedFrames::view_for(Client& client, const FrameStreamEntry& entry) {
  const std::shared_ptr<void> mapping = client.view_keepalive();
  // A new mapping makes every cached view stale. A full cache is also restarted, e.g. on the 64th
  // view.
  if (mapping != mapping_ || views_.size() >= kMaxCachedViews) {
    views_.clear();
    mapping_ = mapping;
  }
  const ElementArray array = element_array(client.find_stream(entry.stream_id), entry);
  for (const CachedView& cached : views_) {
    if (cached.data == entry.data && same_array(cached.array, array) &&
        !view_released(cached.view.ptr())) {
      return cached.view.ptr();
    }
  }
  views_.push_back({entry.data, array, RegionViews(mapping).array_view(entry.data, array)});
  return views_.back().view.ptr();
}

void ReusedFrames::put_in_order(PyObject* frame, const std::vector<PyObject*>& order) const {
  Py_ssize_t position = 0;
  PyObject* name = nullptr;
  PyObject* value = nullptr;
  // The dict is taken as already ordered only if its size matches and each key is, by identity,
  // the expected object.
  bool ordered = PyDict_GET_SIZE(frame) == static_cast<Py_ssize_t>(order.size());
  for (std::size_t i = 0; ordered && PyDict_Next(frame, &position, &name, &value); ++i) {
    ordered = name == order[i];
  }
  if (ordered) return;
  std::vector<py::object> values;
  values.reserve(order.size());
  for (PyObject* wanted : order) {
    PyObject* held = PyDict_GetItemWithError(frame, wanted);
    if (held == nullptr) throw py::error_already_set();
    values.push_back(py::reinterpret_borrow<py::object>(held));
  }
  // The values are held in the vector, so clearing does not free them. Any key the caller added
  // that is not in order is dropped.
  PyDict_Clear(frame);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (PyDict_SetItem(frame, order[i], values[i].ptr()) != 0) throw py::error_already_set();
  }
}

}  // namespace vorn::module
