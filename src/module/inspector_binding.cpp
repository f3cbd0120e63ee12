/*
 * Exposes the read-only Inspector to Python as the class "Inspector", wrapped in PyInspector. Each
 * method forwards to the inspector and converts its reports into dicts and lists with the report
 * helpers. inspect and inspect_raw share inspect_with and differ only in whether stream names come
 * out as text or bytes. A last_error property is attached with a getter and two pairs of error
 * codes.
 */
#include <pybind11/pybind11.h>

#include "inspect/inspector.h"
#include "module/bindings.h"
#include "module/last_error_property.h"
#include "module/reports.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

struct PyInspector {
  Inspector inspector;
};

// Builds the full report from the summary, streams and readers; the name form affects only the
// stream list.
py::dict inspect_with(const PyInspector& self, NameForm names) {
  py::dict result;
  const std::optional<InspectionSummary> summary = self.inspector.summary();
  // With no summary, the result is an empty dict with no stream or reader lists.
  if (!summary) return result;
  result["session_id"] = summary->session_id;
  result["static_gen"] = summary->static_gen;
  result["frame_seq"] = summary->frame_seq;
  result["readers_connected"] = summary->readers_connected;
  result["streams"] = stream_list(self.inspector.streams(), names);
  result["readers"] = reader_list(self.inspector.readers());
  return result;
}

py::dict inspect(const PyInspector& self) { return inspect_with(self, NameForm::text); }

py::dict inspect_raw(const PyInspector& self) { return inspect_with(self, NameForm::bytes); }

}  // namespace

void bind_inspector(py::module_& m) {
  py::class_<PyInspector> inspector(m, "Inspector", "Read-only inspector for shared memory state");
  // open returns the inspector's own result unchanged.
  inspector.def(py::init<>())
      .def(
          "open",
          [](PyInspector& self, const std::string& name) { return self.inspector.open(name); },
          py::arg("name"), "Open shared memory region by name (read-only)")
      .def(
          "close", [](PyInspector& self) { self.inspector.close(); }, "Close the connection")
      .def(
          "get_header_info",
          [](const PyInspector& self) { return header_dict(self.inspector.header_report()); },
          "Get header information as dict")
      .def(
          "get_streams_info",
          [](const PyInspector& self) { return stream_list(self.inspector.streams()); },
          "Get list of available streams")
      .def(
          "get_stream_specs",
          [](const PyInspector& self) { return stream_spec_list(self.inspector.streams()); },
          kStreamSpecsDoc)
      .def(
          "get_readers_info",
          [](const PyInspector& self) { return reader_list(self.inspector.readers()); },
          "Get list of connected readers")
      .def(
          "producer_pid", [](const PyInspector& self) { return self.inspector.producer_pid(); },
          "Process id of the producer that created the region; 0 for a region of a "
          "base-format producer, or when no region is open")
      .def(
          "producer_alive", [](const PyInspector& self) { return self.inspector.producer_alive(); },
          "Whether a live producer holds the region; False when no region is open")
      .def("inspect", &inspect, "Get full inspection report as dict")
      .def("inspect_raw", &inspect_raw,
           "Get full inspection report as dict, with stream names as bytes");
  // The getter returns a reference into the wrapped inspector; the two code pairs are passed to
  // add_last_error as given.
  add_last_error(
      inspector,
      [](const PyInspector& self) -> const LastError& { return self.inspector.last_error(); },
      {{ErrorCode::kRegionNameEmpty, ErrorCode::kRegionNameRefused},
       {ErrorCode::kRegionNotFound, ErrorCode::kRegionOrphaned}});
}

}  // namespace vorn::module
