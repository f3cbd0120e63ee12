/*
 * Converts the core's report structs into fresh Python dicts and lists, with each entry's keys set
 * in a fixed order. stream_list gives names as strictly decoded str or as raw bytes, depending on
 * NameForm. stream_spec_list keeps every field as stored, so its result can be passed back to
 * Server.create. decode_utf8 underlies the str form and raises on invalid text rather than
 * escaping it.
 */
#include "module/reports.h"

#include "region/codes.h"

namespace py = pybind11;

namespace vorn::module {

py::str decode_utf8(std::string_view text) {
  // Passing nullptr as errors selects strict decoding, so invalid bytes surface as
  // UnicodeDecodeError through error_already_set, unlike sentence_text's backslash escapes.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::dict header_dict(const std::optional<HeaderReport>& report) {
  py::dict result;
  // With no report the result is an empty dict, not None.
  if (!report) return result;
  result["magic"] = report->magic;
  result["version_major"] = report->version_major;
  result["version_minor"] = report->version_minor;
  result["session_id"] = report->session_id;
  result["slots"] = report->slots;
  result["frame_bytes_cap"] = report->frame_bytes_cap;
  result["reader_slots"] = report->reader_slots;
  result["control_per_reader"] = report->control_per_reader;
  result["frame_seq"] = report->frame_seq;
  result["readers_connected"] = report->readers_connected;
  return result;
}

py::list reader_list(const std::vector<ReaderInfo>& readers) {
  py::list result;
  for (const ReaderInfo& reader : readers) {
    py::dict entry;
    entry["reader_id"] = reader.reader_id;
    entry["heartbeat"] = reader.heartbeat;
    entry["last_frame_seen"] = reader.last_frame_seen;
    entry["in_use"] = reader.in_use;
    result.append(std::move(entry));
  }
  return result;
}

py::list stream_list(const std::vector<StreamSpec>& streams, NameForm names) {
  py::list result;
  for (const StreamSpec& stream : streams) {
    py::dict entry;
    entry["id"] = stream.id;
    if (names == NameForm::bytes) {
      entry["name"] = py::bytes(stream.name);
    } else {
      entry["name"] = decode_utf8(stream.name);
    }
    // Both the readable dtype string and its raw code are given; the layout below gets only the
    // string.
    entry["dtype"] = dtype_to_string(stream.dtype_code);
    entry["dtype_code"] = stream.dtype_code;
    entry["components"] = stream.components;
    entry["layout"] = layout_to_string(stream.layout_code);
    entry["bytes_per_elem"] = stream.bytes_per_elem;
    // The extra key is left out when empty here, whereas stream_spec_list always sets it, if need
    // be to b''.
    if (!stream.extra.empty()) entry["extra"] = py::bytes(stream.extra);
    result.append(std::move(entry));
  }
  return result;
}

py::list stream_spec_list(const std::vector<StreamSpec>& streams) {
  py::list result;
  for (const StreamSpec& stream : streams) {
    py::dict entry;
    entry["id"] = stream.id;
    entry["name"] = py::bytes(stream.name);
    entry["dtype_code"] = stream.dtype_code;
    entry["components"] = stream.components;
    entry["layout_code"] = stream.layout_code;
    entry["bytes_per_elem"] = stream.bytes_per_elem;
    entry["extra"] = py::bytes(stream.extra);
    result.append(std::move(entry));
  }
  return result;
}

py::list control_message_list(const std::vector<ControlMessage>& messages) {
  py::list result;
  for (const ControlMessage& message : messages) {
    py::dict entry;
    entry["reader_id"] = message.reader_id;
    entry["type"] = message.type;
    // The message data is copied into a new bytes object.
    entry["data"] = py::bytes(message.data);
    result.append(std::move(entry));
  }
  return result;
}

}  // namespace vorn::module
