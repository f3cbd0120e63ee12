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
pybind11::list control_message_list(const std::vector<ControlMessage>& messages);

}  // namespace vorn::module
