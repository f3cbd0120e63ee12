#include <pybind11/pybind11.h>

#include "consumer/client.h"
#include "module/bindings.h"
#include "module/frame_dict.h"
#include "module/reports.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

struct PyClient {
  Client client;
  FrameDicts frames;
};

// The per-frame read is bound as a plain CPython method: for small frames
// pybind11's generic dispatch (argument loaders, type lookups) costs about as
// much as building the frame dict itself. The docstring carries the same
// signature line pybind11 writes for every other method.
PyObject* get_latest_frame(PyObject* self, PyObject*) {
  static const py::detail::type_info* const client_type =
      py::detail::get_type_info(typeid(PyClient));
  try {
    const auto holder =
        reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(client_type, false);
    if (!holder || !holder.holder_constructed()) {
      PyErr_SetString(PyExc_TypeError, "get_latest_frame: the Client is not initialized");
      return nullptr;
    }
    auto& client = *static_cast<PyClient*>(holder.value_ptr());
    return client.frames.read_latest(client.client).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

PyMethodDef get_latest_frame_method = {
    "get_latest_frame", get_latest_frame, METH_NOARGS,
    "get_latest_frame(self: vorn_core.Client) -> object\n\n"
    "Get latest frame as dict with stream data as memoryview objects.\n"
    "Returns None if no frame available or validation failed.\n"
    "Frame dict contains '__metadata__' key and stream names as keys.\n"
    "Each stream value is a dict with 'data' (memoryview), 'elem_count', 'bytes'.\n"};

bool send_control(PyClient& self, std::uint32_t type, const py::bytes& data) {
  return self.client.send_control(type, PyBytes_AS_STRING(data.ptr()),
                                  static_cast<std::uint64_t>(PyBytes_GET_SIZE(data.ptr())));
}

}  // namespace

void bind_client(py::module_& m) {
  py::class_<PyClient> client(m, "Client", "Shared memory client for consuming frames");
  client.def(py::init<>())
      .def(
          "open", [](PyClient& self, const std::string& name) { return self.client.open(name); },
          py::arg("name"), "Open shared memory region by name")
      .def(
          "close", [](PyClient& self) { self.client.close(); },
          "Close the connection and release resources")
      .def(
          "is_open", [](const PyClient& self) { return self.client.is_open(); },
          "Check if connection is open")
      .def(
          "get_header_info",
          [](const PyClient& self) { return header_dict(self.client.header_report()); },
          "Get header information as dict")
      .def(
          "get_streams_info",
          [](PyClient& self) { return stream_list(self.client.streams_info()); },
          "Get list of available streams with metadata");
  PyObject* method =
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(client.ptr()), &get_latest_frame_method);
  if (method == nullptr) throw py::error_already_set();
  client.attr("get_latest_frame") = py::reinterpret_steal<py::object>(method);
  client
      .def(
          "refresh_static", [](PyClient& self) { return self.client.refresh_static(); },
          "Refresh static stream metadata")
      .def("send_control", &send_control, py::arg("type"), py::arg("data"),
           "Send control message to server")
      .def(
          "send_control_empty",
          [](PyClient& self, std::uint32_t type) {
            return self.client.send_control(type, nullptr, 0);
          },
          py::arg("type"), "Send control message without data");
}

}  // namespace vorn::module
