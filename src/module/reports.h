// Conversions of the core's reports into the dicts and lists handed to Python.
// Every call builds new objects, with the keys in a fixed order.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string_view>
#include <vector>

#include "region/control_ring.h"
#include "region/layout.h"
#include "region/reader_slots.h"
#include "region/records.h"

namespace vorn::module {

// Strict UTF-8; invalid text raises the decoder's UnicodeDecodeError.
pybind11::str decode_utf8(std::string_view text);

pybind11::dict header_dict(const std::optional<HeaderReport>& report);
pybind11::list reader_list(const std::vector<ReaderInfo>& readers);
pybind11::list stream_list(const std::vector<StreamSpec>& streams);
pybind11::list control_message_list(const std::vector<ControlMessage>& messages);

}  // namespace vorn::module
