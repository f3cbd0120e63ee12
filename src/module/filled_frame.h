// What a read into a reused frame dict left in it, so that the next read of a
// frame laid out alike only stores what changed: the metadata numbers that
// moved, and the view of each record that now lies in another slot.
//
// The caller may change the dict, its "__metadata__" dict or its stream dicts
// between reads. A walk over all of them in order, comparing keys and values
// by identity, tells whether they are still exactly as left; every object so
// compared is held here, so no other object can have taken its address. Any
// difference, a frame of another session, directory or mapping, or streams
// with other ids or sizes than before, and the dict is filled from scratch
// instead (reused_frame.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "consumer/client.h"

namespace vorn::module {

class FilledFrame {
 public:
  // What the frame was typed by: its client's directory version and view.
  struct Source {
    std::uint64_t directory = 0;
    const void* mapping = nullptr;
  };

  // Takes note of dict as a read of frame just filled it, or forgets it when
  // the dict holds anything besides that read's entries in their order.
  void remember(PyObject* dict, const LatestFrame& frame, Source source);
  void forget() { dict_ = pybind11::object(); }

  // Stores frame into dict when dict is the one remembered, exactly as left,
  // and frame has the same streams of the same sizes from the same source;
  // view_for(entry) gives a record's view, borrowed. False, with dict
  // untouched, otherwise.
  template <typename ViewFor>
  bool refresh(PyObject* dict, const LatestFrame& frame, Source source, ViewFor&& view_for) {
    if (!matches(dict, frame, source) || !as_left()) return false;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      if (streams_[i].data != frame.streams[i].data) {
        store_view(streams_[i], frame.streams[i].data, view_for(frame.streams[i]));
      }
    }
    store_metadata(frame);
    return true;
  }

 private:
  static constexpr std::size_t kMetadataEntries = 8;

  struct Stream {
    std::uint32_t stream_id = 0;
    std::uint32_t elem_count = 0;
    std::uint32_t bytes = 0;
    const void* data = nullptr;
    pybind11::object key;
    pybind11::object dict;
    // The values of "data", "elem_count" and "bytes", in that order.
    std::array<pybind11::object, 3> values;
  };

  bool matches(PyObject* dict, const LatestFrame& frame, Source source) const;
  // Whether the dicts hold exactly the remembered keys and values, in order.
  bool as_left() const;
  void store_view(Stream& stream, const void* data, PyObject* view);
  void store_metadata(const LatestFrame& frame);

  pybind11::object dict_;
  std::uint64_t session_id_ = 0;
  Source source_;
  pybind11::object metadata_key_;
  pybind11::object metadata_;
  std::array<pybind11::object, kMetadataEntries> metadata_values_;
  // Each number's bits: a double's own, an integer's value.
  std::array<std::uint64_t, kMetadataEntries> metadata_bits_{};
  std::vector<Stream> streams_;
};

}  // namespace vorn::module
