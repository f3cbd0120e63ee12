// read_frame_into: the newest frame read as read_frame reads it, into a dict
// the caller passes again and again, for readers of small frames whose cost
// is mostly the making of Python objects.
//
// The dict, its "__metadata__" dict and its stream dicts are updated in place
// and kept from one read to the next; a stream that the new frame lacks is
// removed, and the keys keep read_frame's order. Each stream's "data" view is made once per place
// in the region and handed out again whenever a frame's record lies there, so the ints of the
// metadata are the only objects most reads make. A dict left as the last read filled it, read
// again for a frame of the same streams and sizes, has only what changed stored
// (module/filled_frame.h). A caller who kept a frame from an earlier read thus sees it change:
// that is what the call is for, and why it is a call of its own.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "consumer/client.h"
#include "consumer/element_array.h"
#include "module/filled_frame.h"
#include "module/frame_dict.h"

namespace vorn::module {

class ReusedFrames {
 public:
  // True once the newest frame is in `frame`, a dict; False, with `frame`
  // untouched, when there is none (as read_frame's None). Raises a TypeError
  // for anything but a dict.
  bool read_into(Client& client, PyObject* frame);

 private:
  struct CachedView {
    void* data;
    ElementArray array;
    pybind11::object view;
  };

  PyObject* view_for(Client& client, const FrameStreamEntry& entry);
  // Leaves exactly the keys of `order` in frame, in that order, keeping their
  // values; a frame already so is not touched.
  void put_in_order(PyObject* frame, const std::vector<PyObject*>& order) const;

  StreamKeys keys_;
  LatestFrame frame_;
  FilledFrame filled_;
  // The mapping every cached view addresses; a new one empties the cache.
  std::shared_ptr<void> mapping_;
  std::vector<CachedView> views_;
  std::vector<PyObject*> order_;  // the keys of the frame being read, kept for its capacity
  bool reading_ = false;
};

}  // namespace vorn::module
