/*
 * Records the objects a read left in a reused frame dict, so a later read of a frame laid out
 * alike can patch that dict in place instead of building a new one. remember walks the dict in
 * insertion order and holds the metadata dict, its eight values with their bit patterns, and each
 * stream's key, dict and three values; any deviation leaves nothing remembered. refresh first runs
 * matches, a cheap comparison of session, source and stream ids and sizes, then as_left, an
 * identity walk over every held object. Only after both pass does it call store_view for each
 * stream whose data pointer moved and store_metadata for numbers whose bits changed. Either store
 * step forgets the dict before raising, so the next matches fails and the dict is rebuilt.
 */
#include "module/filled_frame.h"

#include <cstring>
#include <type_traits>

#include "module/frame_dict.h"
#include "module/region_buffer.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// Copies the double's bytes into an integer so values compare by representation rather than by
// value; for example 0.0 and -0.0 are equal as doubles but differ here in the sign bit. memcpy is
// the defined way to read those bytes.
std::uint64_t bits_of(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Lets the generic metadata lambdas call bits_of on either value type; an integer's bits are its
// value.
std::uint64_t bits_of(std::uint64_t value) { return value; }

// The next (key, value) of a walk of dict, borrowed; false past its end.
bool next_item(PyObject* dict, Py_ssize_t& position, PyObject*& key, PyObject*& value) {
  // PyDict_Next yields borrowed references in insertion order and advances position, so one
  // position carries a walk across several calls.
  return PyDict_Next(dict, &position, &key, &value) != 0;
}

// The three entries of a stream dict in the order a read writes them.
std::array<PyObject*, 3> stream_keys() {
  // This order matches the order in which FrameDicts::build inserts a stream dict's entries, which
  // the identity walks rely on.
  const FrameDictKeys& key = frame_dict_keys();
  return {key.data, key.elem_count, key.bytes};
}

// The entries of a read's "__metadata__", in order.
template <std::size_t Count>
std::array<PyObject*, Count> metadata_keys() {
  // Runs for_each_metadata on an empty frame only to collect the eight interned names in order;
  // the values are ignored. The index guard keeps a longer list from writing past the array.
  std::array<PyObject*, Count> keys{};
  std::size_t index = 0;
  for_each_metadata(LatestFrame{}, true, [&](PyObject* name, auto) {
    if (index < Count) keys[index] = name;
    ++index;
  });
  return keys;
}

}  // namespace

void FilledFrame::remember(PyObject* dict, const LatestFrame& frame, Source source) {
  // Forgetting first means every early return below leaves nothing remembered.
  forget();
  // The dict must hold the metadata entry plus one per stream; for example, two streams require
  // exactly three entries.
  if (PyDict_GET_SIZE(dict) != static_cast<Py_ssize_t>(1 + frame.streams.size())) return;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // The first entry must be an exact dict of eight entries, the stamped metadata layout.
  if (!next_item(dict, position, key, value) || !PyDict_CheckExact(value) ||
      PyDict_GET_SIZE(value) != static_cast<Py_ssize_t>(kMetadataEntries)) {
    return;
  }
  metadata_key_ = py::reinterpret_borrow<py::object>(key);
  metadata_ = py::reinterpret_borrow<py::object>(value);
  Py_ssize_t entry_position = 0;
  std::size_t index = 0;
  bool laid_out = true;
  // Names are compared by identity with the interned keys, which holds because the read inserted
  // those same interned objects.
  for_each_metadata(frame, true, [&](PyObject* name, auto number) {
    PyObject* held_key = nullptr;
    PyObject* held = nullptr;
    laid_out =
        laid_out && next_item(metadata_.ptr(), entry_position, held_key, held) && held_key == name;
    if (!laid_out) return;
    metadata_values_[index] = py::reinterpret_borrow<py::object>(held);
    // A float held from an earlier read compares equal to the frame's, but
    // its bits (a zero's sign) are its own.
    if constexpr (std::is_same_v<decltype(number), double>) {
      // A float's bits are taken from the held object, not from the frame, so store_metadata later
      // replaces it whenever the frame's bits differ. A non-float entry breaks the layout.
      metadata_bits_[index] = PyFloat_CheckExact(held) ? bits_of(PyFloat_AS_DOUBLE(held)) : 0;
      laid_out = PyFloat_CheckExact(held);
    } else {
      // An integer's recorded bits are the frame's number.
      metadata_bits_[index] = bits_of(number);
    }
    ++index;
  });
  // metadata_ may already be held at this point, but dict_ is still empty, so matches rejects the
  // dict.
  if (!laid_out) return;

  streams_.clear();
  const std::array<PyObject*, 3> names = stream_keys();
  for (const FrameStreamEntry& entry : frame.streams) {
    // Stream entries continue from the position after the metadata entry and must follow
    // frame.streams in order.
    if (!next_item(dict, position, key, value) || !PyDict_CheckExact(value) ||
        PyDict_GET_SIZE(value) != 3) {
      return;
    }
    Stream stream{entry.stream_id,
                  entry.elem_count,
                  entry.bytes,
                  entry.data,
                  py::reinterpret_borrow<py::object>(key),
                  py::reinterpret_borrow<py::object>(value),
                  {}};
    Py_ssize_t stream_position = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      PyObject* held_key = nullptr;
      PyObject* held = nullptr;
      // A missing field, or one out of order, abandons the walk; streams_ may be left partial, but
      // dict_ stays empty.
      if (!next_item(value, stream_position, held_key, held) || held_key != names[i]) return;
      stream.values[i] = py::reinterpret_borrow<py::object>(held);
    }
    streams_.push_back(std::move(stream));
  }
  session_id_ = frame.session_id;
  source_ = source;
  // dict_ is set last because it marks a completed remember; matches checks it first.
  dict_ = py::reinterpret_borrow<py::object>(dict);
}

// Compares only scalars, with no Python walk. Because dict_ holds a reference, no other object can
// have reused the same address.
bool FilledFrame::matches(PyObject* dict, const LatestFrame& frame, Source source) const {
  if (!dict_ || dict != dict_.ptr() || frame.session_id != session_id_ ||
      source.directory != source_.directory || source.mapping != source_.mapping ||
      frame.streams.size() != streams_.size()) {
    return false;
  }
  // Streams are compared by position, so the same ids in another order fail.
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    const FrameStreamEntry& entry = frame.streams[i];
    const Stream& stream = streams_[i];
    if (entry.stream_id != stream.stream_id || entry.elem_count != stream.elem_count ||
        entry.bytes != stream.bytes) {
      return false;
    }
  }
  return true;
}

bool FilledFrame::as_left() const {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  // The size check catches added entries. dict_ is non-null here because refresh calls matches
  // before as_left.
  if (PyDict_GET_SIZE(dict_.ptr()) != static_cast<Py_ssize_t>(1 + streams_.size()) ||
      !next_item(dict_.ptr(), position, key, value) || key != metadata_key_.ptr() ||
      value != metadata_.ptr() ||
      PyDict_GET_SIZE(value) != static_cast<Py_ssize_t>(kMetadataEntries)) {
    return false;
  }
  // Computed once, on the first call.
  static const std::array<PyObject*, kMetadataEntries> names = metadata_keys<kMetadataEntries>();
  Py_ssize_t entry_position = 0;
  for (std::size_t i = 0; i < kMetadataEntries; ++i) {
    if (!next_item(metadata_.ptr(), entry_position, key, value) || key != names[i] ||
        value != metadata_values_[i].ptr()) {
      return false;
    }
  }
  const std::array<PyObject*, 3> fields = stream_keys();
  for (const Stream& stream : streams_) {
    if (!next_item(dict_.ptr(), position, key, value) || key != stream.key.ptr() ||
        value != stream.dict.ptr() || PyDict_GET_SIZE(value) != 3) {
      return false;
    }
    Py_ssize_t stream_position = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      PyObject* held_key = nullptr;
      PyObject* held_value = nullptr;
      if (!next_item(value, stream_position, held_key, held_value) || held_key != fields[i] ||
          held_value != stream.values[i].ptr()) {
        return false;
      }
    }
    // A data view that view_released reports on counts as a change, so refresh returns false and
    // the dict is rebuilt.
    if (view_released(stream.values[0].ptr())) return false;
  }
  return true;
}

void FilledFrame::store_view(Stream& stream, const void* data, PyObject* view) {
  // Setting an existing key keeps its place in the dict, so the order that as_left walks stays
  // intact.
  if (PyDict_SetItem(stream.dict.ptr(), frame_dict_keys().data, view) != 0) {
    // On failure the dict may be partly updated, so it is forgotten and the next read builds a new
    // one.
    forget();
    throw py::error_already_set();
  }
  // The held value is updated so the next identity check sees the new view.
  stream.values[0] = py::reinterpret_borrow<py::object>(view);
  stream.data = data;
}

void FilledFrame::store_metadata(const LatestFrame& frame) {
  std::size_t index = 0;
  for_each_metadata(frame, true, [&](PyObject* name, auto number) {
    const std::uint64_t bits = bits_of(number);
    // For example, a sim_time that moves from 0.0 to -0.0 differs in bits, so a new float is
    // stored even though the two values compare equal.
    if (bits != metadata_bits_[index]) {
      py::object made;
      if constexpr (std::is_same_v<decltype(number), double>) {
        made = py::float_(number);
      } else {
        made = py::int_(number);
      }
      if (PyDict_SetItem(metadata_.ptr(), name, made.ptr()) != 0) {
        forget();
        throw py::error_already_set();
      }
      // The held object and its bits change together, keeping both as_left and the next comparison
      // consistent.
      metadata_values_[index] = std::move(made);
      metadata_bits_[index] = bits;
    }
    ++index;
  });
}

}  // namespace vorn::module
