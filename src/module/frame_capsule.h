// The producer's frame handle as Python sees it: a capsule with no name.
#pragma once

#include <pybind11/pybind11.h>

#include "producer/frame_handle.h"

namespace vorn::module {

pybind11::capsule make_frame_capsule(FrameHandle&& frame);

// The handle inside a capsule made by make_frame_capsule, or nullptr for any
// other object, other capsules included. Leaves no Python error pending.
FrameHandle* frame_from_object(const pybind11::handle& object);

}  // namespace vorn::module
