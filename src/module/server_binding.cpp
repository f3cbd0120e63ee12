/*
 * Exposes the producer's Server to Python as the Server class of vorn_core, turning Python values
 * into the types Server takes. create reads a list of stream dicts into StreamSpecs and a
 * RegionConfig, naming the failing entry and key in its errors. A frame is built from the handle
 * that begin_frame returns, passed back to append_stream, append_buffer or reserve_stream and then
 * to publish_frame. publish does the same in one native fastcall method, holding every stream's
 * buffer in a StreamBuffers until the frame is out. Any handle that frame_from_object rejects goes
 * to refuse_foreign_handle instead of the server's frame calls.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <vector>

#include "module/bindings.h"
#include "module/frame_capsule.h"
#include "module/last_error_property.h"
#include "module/native_method.h"
#include "module/ranged_int.h"
#include "module/region_buffer.h"
#include "module/reports.h"
#include "producer/server.h"

namespace py = pybind11;

namespace vorn::module {

namespace {

// The object the pybind11 class holds; py::init<> default-constructs the Server, so a region
// exists only after create.
struct PyServer {
  Server server;
};

// Where a stream entry went wrong, for the messages: "streams[2]['dtype_code']".
std::string entry_key(std::size_t index, const char* key) {
  return "streams[" + std::to_string(index) + "]['" + key + "']";
}

// A required key by subscription: a missing one raises the dict's KeyError,
// here with a message that names the entry and the keys it has instead.
py::object required(const py::dict& description, std::size_t index, const char* key) {
  // A present key is returned without conversion, so the caller decides its type; for an entry
  // {'id': 1} missing 'name' the message reads "streams[0]['name'] is missing; the entry's keys
  // are 'id'".
  if (description.contains(key)) return description[key];
  std::string message = entry_key(index, key) + " is missing; the entry's keys are";
  for (const auto& item : description) message += " " + py::repr(item.first).cast<std::string>();
  // Setting the KeyError and throwing error_already_set makes pybind11 pass this exact exception
  // on, rather than building one of its own.
  PyErr_SetObject(PyExc_KeyError, py::str(message).ptr());
  throw py::error_already_set();
}

// A value as T by pybind11's cast; its cast error keeps its type and its
// opening words, and says which entry and key held the value.
template <typename T>
T converted(const py::object& value, std::size_t index, const char* key, const char* expected) {
  try {
    // Only pybind11's cast_error is caught; any other exception raised during the cast passes
    // through unchanged.
    return value.cast<T>();
  } catch (const py::cast_error&) {
    throw py::cast_error("Unable to cast Python instance of type " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                         " to C++ type: " + entry_key(index, key) + " is " +
                         py::repr(value).cast<std::string>() + ", and must be " + expected);
  }
}

// The default wording for every 32-bit field, which a caller can replace with text naming the kind
// of code expected.
constexpr const char* kU32 = "an int from 0 to 4294967295";

std::uint32_t u32_at(const py::dict& description, std::size_t index, const char* key,
                     const char* expected = kU32) {
  // required runs before the cast, so a missing key raises KeyError and never reaches the
  // conversion message.
  return converted<std::uint32_t>(required(description, index, key), index, key, expected);
}

// Reads one stream description the way a Python caller expects: a dict (or
// anything dict() accepts), required keys by subscription, optional keys by
// membership, each value converted as a 32-bit unsigned integer or as text.
StreamSpec stream_from_entry(const py::handle& entry, std::size_t index) {
  // A real dict is borrowed as it is; anything else goes through dict(), so a list of (key, value)
  // pairs also works and other values raise as dict() does.
  const py::dict description = py::isinstance<py::dict>(entry)
                                   ? py::reinterpret_borrow<py::dict>(entry)
                                   : py::dict(py::reinterpret_borrow<py::object>(entry));
  StreamSpec stream;
  // The fields are read in this order, so when an entry has several faults the first of id,
  // dtype_code, components, layout_code, bytes_per_elem, name, extra is the one reported.
  stream.id = u32_at(description, index, "id");
  stream.dtype_code = u32_at(description, index, "dtype_code",
                             "a type code such as vorn_core.DT_F64, an int from 0 to 4294967295");
  stream.components = u32_at(description, index, "components");
  // Without layout_code the StreamSpec keeps whatever value it was default-built with.
  if (description.contains("layout_code")) {
    stream.layout_code =
        u32_at(description, index, "layout_code",
               "a layout code such as vorn_core.LAYOUT_AOS_VECTOR, an int from 0 to 4294967295");
  }
  stream.bytes_per_elem = u32_at(description, index, "bytes_per_elem");
  stream.name = converted<std::string>(required(description, index, "name"), index, "name",
                                       "a str, bytes or bytearray");
  if (description.contains("extra")) {
    // extra goes through no converted call, so a wrong value here gets pybind11's own error,
    // without the entry and key in it.
    const py::bytes extra = description["extra"];
    stream.extra = extra;
  }
  return stream;
}

// True, False, or the text "auto"; anything else converts as a bool would.
ChecksumMode checksum_mode(const py::object& checksum) {
  // Strings are checked first so that only the exact text "auto" is taken; "false" or "yes" raise
  // rather than being read as a truth value.
  if (py::isinstance<py::str>(checksum)) {
    if (checksum.cast<std::string>() == "auto") return ChecksumMode::kAuto;
    throw py::type_error("checksum must be True, False or \"auto\"");
  }
  // Any non-string falls to pybind11's bool cast, e.g. True gives kAlways and 0 gives kNever.
  return checksum.cast<bool>() ? ChecksumMode::kAlways : ChecksumMode::kNever;
}

bool create(PyServer& self, const std::string& name, U32<argument::slots> slots,
            U32<argument::reader_slots> reader_slots,
            U32<argument::static_bytes_cap> static_bytes_cap,
            U32<argument::frame_bytes_cap> frame_bytes_cap,
            U32<argument::control_per_reader> control_per_reader, const py::list& streams,
            const py::object& checksum, const std::optional<std::string>& group) {
  // The checksum is parsed before any stream entry, so a bad checksum raises before the entries
  // are looked at.
  const ChecksumMode mode = checksum_mode(checksum);
  std::vector<StreamSpec> specs;
  // specs.size() is the index of the entry being read, so the messages number entries from 0 in
  // list order.
  for (const py::handle entry : streams) specs.push_back(stream_from_entry(entry, specs.size()));
  const RegionConfig config{slots.value,           reader_slots.value,       static_bytes_cap.value,
                            frame_bytes_cap.value, control_per_reader.value, mode};
  // A group of None reaches the server as an empty string.
  return self.server.create(name, config, std::move(specs), group.value_or(std::string()));
}

bool append_stream(PyServer& self, const py::object& frame_handle,
                   U32<argument::stream_id> stream_id, const py::bytes& data,
                   U32<argument::elem_count> elem_count) {
  // The handle is resolved before the data is read; a handle that frame_from_object rejects
  // returns refuse_foreign_handle's result.
  FrameHandle* frame = frame_from_object(frame_handle);
  if (frame == nullptr) return self.server.refuse_foreign_handle();
  // The bytes object's own storage is passed with its length, with no copy here; it stays valid
  // because data is held for the whole call.
  return self.server.append_stream(*frame, stream_id.value, PyBytes_AS_STRING(data.ptr()),
                                   static_cast<std::uint64_t>(PyBytes_GET_SIZE(data.ptr())),
                                   elem_count.value);
}

// Takes a C-contiguous buffer of any exporter into view; raises as the
// buffer protocol does, or a TypeError for a buffer that is not contiguous.
void take_contiguous(PyObject* object, Py_buffer& view) {
  // PyBUF_RECORDS_RO asks for strides and format, so an exporter of strided data such as a sliced
  // array still hands over a view, which is then checked for C order.
  if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
  if (!PyBuffer_IsContiguous(&view, 'C')) {
    // The view was granted, so it must be released before raising, or the exporter would stay
    // locked.
    PyBuffer_Release(&view);
    throw py::type_error("data must be a C-contiguous buffer");
  }
}

// The bytes of a C-contiguous buffer, held until the end of the call.
class ContiguousBytes {
 public:
  // If take_contiguous throws, the object is never built and the destructor does not run;
  // take_contiguous has already released anything it took.
  explicit ContiguousBytes(const py::buffer& data) { take_contiguous(data.ptr(), view_); }
  ~ContiguousBytes() { PyBuffer_Release(&view_); }
  ContiguousBytes(const ContiguousBytes&) = delete;
  ContiguousBytes& operator=(const ContiguousBytes&) = delete;

  const void* data() const { return view_.buf; }
  std::uint64_t size() const { return static_cast<std::uint64_t>(view_.len); }
  const char* format() const { return view_.format; }

 private:
  Py_buffer view_{};
};

// The streams of one publish call: stream id -> buffer, each buffer held
// until the frame is published. A frame of a few streams, the usual small
// one, is held on the stack: allocating cost that frame about a tenth of its
// publication.
class StreamBuffers {
 public:
  // The size is taken once, before any exporter runs; above four streams both arrays move to
  // vectors sized here, so the pointers into them never change afterwards.
  explicit StreamBuffers(PyObject* streams) {
    if (!PyDict_Check(streams)) throw py::type_error("publish: streams must be a dict");
    capacity_ = static_cast<std::size_t>(PyDict_GET_SIZE(streams));
    if (capacity_ > kHeldInPlace) {
      spilled_views_.resize(capacity_);
      spilled_data_.resize(capacity_);
      views_ = spilled_views_.data();
      data_ = spilled_data_.data();
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next walks the dict in insertion order, which is the order the streams are appended
    // in.
    while (PyDict_Next(streams, &position, &key, &value)) {
      // An exporter's Python code could grow the dict; the views must not move.
      if (held_ == capacity_) throw py::type_error("publish: streams changed");
      // The id is read before the buffer is taken, so a bad key leaves no view of its entry
      // behind.
      const std::uint32_t stream_id = stream_id_of(key);
      Py_buffer& view = views_[held_];
      take_contiguous(value, view);
      // held_ grows just after a view is taken, so the destructor releases exactly the views that
      // were granted, and data_[held_ - 1] is that same view's slot.
      ++held_;
      data_[held_ - 1] = {stream_id, view.buf, static_cast<std::uint64_t>(view.len), view.format};
    }
  }
  ~StreamBuffers() {
    for (std::size_t i = 0; i < held_; ++i) PyBuffer_Release(&views_[i]);
  }
  StreamBuffers(const StreamBuffers&) = delete;
  StreamBuffers& operator=(const StreamBuffers&) = delete;

  const StreamData* data() const { return data_; }
  std::size_t size() const { return held_; }

 private:
  static constexpr std::size_t kHeldInPlace = 4;

  // An int from 0 to 0xFFFFFFFF, as every stream_id argument takes it.
  static std::uint32_t stream_id_of(PyObject* key) {
    std::uint64_t id = 0;
    // Any key that load_ranged does not accept against the limit UINT32_MAX is reported with this
    // TypeError.
    if (!load_ranged(key, argument::stream_id, UINT32_MAX, id)) {
      throw py::type_error("publish: stream ids must be integers");
    }
    return static_cast<std::uint32_t>(id);
  }

  std::array<Py_buffer, kHeldInPlace> in_place_views_{};
  std::array<StreamData, kHeldInPlace> in_place_data_{};
  std::vector<Py_buffer> spilled_views_;
  std::vector<StreamData> spilled_data_;
  Py_buffer* views_ = in_place_views_.data();
  StreamData* data_ = in_place_data_.data();
  std::size_t capacity_ = 0;
  std::size_t held_ = 0;
};

// publish(streams, sim_time), with both arguments also by keyword.
PyObject* publish_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return translate_errors([&]() -> PyObject* {
    PyServer* server = bound_instance<PyServer>(self);
    if (server == nullptr) return nullptr;
    // Positional arguments fill the two slots first; keywords may only fill a slot still empty.
    PyObject* arguments[2] = {nargs > 0 ? args[0] : nullptr, nargs > 1 ? args[1] : nullptr};
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nargs > 2) throw py::type_error("publish() takes 2 arguments");
    for (Py_ssize_t i = 0; i < keywords; ++i) {
      PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
      const int slot = PyUnicode_CompareWithASCIIString(keyword, "streams") == 0    ? 0
                       : PyUnicode_CompareWithASCIIString(keyword, "sim_time") == 0 ? 1
                                                                                    : -1;
      // For example publish({...}, streams={...}) finds slot 0 already taken and raises, as does
      // any keyword besides streams and sim_time.
      if (slot < 0 || arguments[slot] != nullptr) {
        throw py::type_error("publish() got an unexpected or repeated keyword argument");
      }
      // In the fastcall convention the keyword values follow the positional ones in args, in
      // kwnames' order.
      arguments[slot] = args[nargs + i];
    }
    if (arguments[0] == nullptr || arguments[1] == nullptr) {
      throw py::type_error("publish() takes the arguments streams and sim_time");
    }
    // PyFloat_AsDouble also takes ints and objects with __float__; it returns -1.0 on error, so a
    // real sim_time of -1.0 is told apart by checking for a pending error.
    const double sim_time = PyFloat_AsDouble(arguments[1]);
    if (sim_time == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // The time is converted before any buffer is requested, and the buffers stay held until this
    // scope ends, after publish has returned.
    const StreamBuffers buffers(arguments[0]);
    const bool published = server->server.publish(buffers.data(), buffers.size(), sim_time);
    // release hands CPython the new reference the native method must return.
    return py::bool_(published).release().ptr();
  });
}

// The method is cast through a plain function pointer to PyCFunction; METH_FASTCALL |
// METH_KEYWORDS tells CPython its real signature.
PyMethodDef publish_method_definition = {
    "publish", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&publish_method)),
    METH_FASTCALL | METH_KEYWORDS,
    "publish(self: vorn_core.Server, streams: dict, sim_time: float) -> bool\n\n"
    "Publish one frame in one call: streams maps stream id to a C-contiguous buffer (bytes,\n"
    "bytearray, memoryview, numpy array...), appended in the dict's order, each record's\n"
    "elem_count being the buffer's size divided by the stream's bytes_per_elem.\n"
    "Returns False, publishing nothing, when an id is not in the directory, a size is not a\n"
    "whole number of elements, a buffer's format names another element type than its\n"
    "stream's dtype (byte formats and buffers without one are raw bytes) or the frame does\n"
    "not fit; otherwise as publish_frame.\n"};

bool append_buffer(PyServer& self, const py::object& frame_handle,
                   U32<argument::stream_id> stream_id, const py::buffer& data,
                   U32<argument::elem_count> elem_count) {
  // The buffer is taken before the handle is checked, so a non-contiguous buffer raises TypeError
  // even with a rejected handle.
  const ContiguousBytes bytes(data);
  FrameHandle* frame = frame_from_object(frame_handle);
  if (frame == nullptr) return self.server.refuse_foreign_handle();
  return self.server.append_buffer(*frame, stream_id.value, bytes.data(), bytes.size(),
                                   elem_count.value, bytes.format());
}

// The view shares the server's mapped view, so its memory outlives the
// server's hold on the region; destroy() detaches it from the region.
py::object reserve_stream(PyServer& self, const py::object& frame_handle,
                          U32<argument::stream_id> stream_id, U32<argument::nbytes> nbytes,
                          U32<argument::elem_count> elem_count) {
  FrameHandle* frame = frame_from_object(frame_handle);
  if (frame == nullptr) {
    // refuse_foreign_handle's result is dropped here, and the caller sees None, the same as for a
    // record that does not fit.
    self.server.refuse_foreign_handle();
    return py::none();
  }
  std::uint8_t* data =
      self.server.reserve_stream(*frame, stream_id.value, nbytes.value, elem_count.value);
  if (data == nullptr) return py::none();
  // The memoryview spans nbytes from the reserved record's start and keeps the server's mapped
  // view alive through view_keepalive.
  return RegionViews(self.server.view_keepalive()).view(data, nbytes.value);
}

bool publish_frame(PyServer& self, const py::object& frame_handle, double sim_time) {
  FrameHandle* frame = frame_from_object(frame_handle);
  if (frame == nullptr) return self.server.refuse_foreign_handle();
  return self.server.publish_frame(*frame, sim_time);
}

}  // namespace

void bind_server(py::module_& m) {
  py::class_<PyServer> server(m, "Server", "Shared memory server for publishing frames");
  // The defaults give a region of 3 slots, 16 reader slots, 4096 static bytes, 65536 frame bytes
  // and 4096 control bytes per reader, with checksums on.
  server.def(py::init<>())
      .def("create", &create, py::arg("name"), py::arg("slots") = 3, py::arg("reader_slots") = 16,
           py::arg("static_bytes_cap") = 4096, py::arg("frame_bytes_cap") = 65536,
           py::arg("control_per_reader") = 4096, py::arg("streams") = py::list(),
           py::arg("checksum") = true, py::arg("group") = py::none(),
           "Create shared memory region with given configuration.\n"
           "streams: list of dicts with keys 'id', 'name', 'dtype_code', 'components', "
           "'bytes_per_elem', optional 'layout_code', 'extra'")
      .def(
          "destroy", [](PyServer& self) { self.server.destroy(); },
          "Destroy and release shared memory")
      .def(
          "get_header_info",
          [](const PyServer& self) { return header_dict(self.server.header_report()); },
          "Get header information as dict")
      .def(
          "begin_frame",
          [](PyServer& self) { return make_frame_capsule(self.server.begin_frame()); },
          "Begin a new frame, returns frame handle")
      .def("append_stream", &append_stream, py::arg("frame_handle"), py::arg("stream_id"),
           py::arg("data"), py::arg("elem_count"), "Append stream data to frame")
      .def("publish_frame", &publish_frame, py::arg("frame_handle"), py::arg("sim_time"),
           "Publish frame to shared memory")
      .def(
          "poll_control",
          [](PyServer& self, U32<argument::max_messages> max_messages) {
            // At most max_messages messages are taken per call, 256 by default.
            return control_message_list(self.server.poll_control(max_messages.value));
          },
          py::arg("max_messages") = 256,
          "Poll control messages from clients, returns list of dicts")
      .def(
          "snapshot_readers",
          [](const PyServer& self) { return reader_list(self.server.snapshot_readers()); },
          "Get snapshot of connected readers")
      .def(
          "reap_stale_readers",
          [](PyServer& self, U64<argument::now_ticks> now_ticks,
             U64<argument::timeout_ticks> timeout_ticks) {
            return self.server.reap_stale_readers(now_ticks.value, timeout_ticks.value);
          },
          py::arg("now_ticks"), py::arg("timeout_ticks"),
          "Remove stale readers, returns count of reaped readers")
      .def("append_buffer", &append_buffer, py::arg("frame_handle"), py::arg("stream_id"),
           py::arg("data"), py::arg("elem_count"),
           "Append stream data from any C-contiguous buffer to frame, copying it once; False "
           "when the buffer's format names another element type than the stream's dtype")
      .def("reserve_stream", &reserve_stream, py::arg("frame_handle"), py::arg("stream_id"),
           py::arg("nbytes"), py::arg("elem_count"),
           "Append a stream record of nbytes and return a writable memoryview over its data "
           "in the frame, to fill before publish_frame; None if the record does not fit");
  // publish is added as a native method after the pybind11 definitions, since its fastcall
  // signature is not one pybind11 generates.
  add_native_method(server, publish_method_definition);
  // The last_error property reads the server's LastError through this accessor, given the codes
  // kRegionNameEmpty and kSizeOverflow.
  add_last_error(server,
                 [](const PyServer& self) -> const LastError& { return self.server.last_error(); },
                 {{ErrorCode::kRegionNameEmpty, ErrorCode::kSizeOverflow}});
}

}  // namespace vorn::module
