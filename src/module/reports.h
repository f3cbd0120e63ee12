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
// Names as str (strict UTF-8, as above) or, with NameForm::bytes, as the
// bytes the directory holds, so that a name that is not UTF-8 can be shown.
enum class NameForm { text, bytes };
pybind11::list stream_list(const std::vector<StreamSpec>& streams, NameForm names = NameForm::text);
// The directory as Server.create takes it back: every code as stored, the name
// and extra as the bytes the directory holds.
pybind11::list stream_spec_list(const std::vector<StreamSpec>& streams);
inline constexpr const char* kStreamSpecsDoc =
    "The stream directory as Server.create takes it: per stream 'id', 'name' and 'extra' as\n"
    "the bytes the directory holds, and 'dtype_code', 'components', 'layout_code' and\n"
    "'bytes_per_elem' as stored, whatever their values; an empty list without a region.";
pybind11::list control_message_list(const std::vector<ControlMessage>& messages);

}  // namespace vorn::module
