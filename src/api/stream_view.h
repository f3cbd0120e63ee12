// A read frame's stream as the C interface's typed view.
#pragma once

#include "region/records.h"
#include "vorn/vorn.h"

namespace vorn::api {

// The view's name is left for the caller, which owns the storage of names.
vorn_stream_view stream_view(const StreamSpec* spec, const FrameStreamEntry& entry);

}  // namespace vorn::api
