// Entry point of the vorn_core extension module. pybind11's entry point refuses
// any interpreter other than the 3.13 it was built for before anything else
// runs.
#include <pybind11/pybind11.h>

#include "module/bindings.h"
#include "module/ranged_int.h"
#include "region/codes.h"
#include "region/records.h"
#include "region/region_header.h"

namespace py = pybind11;

// VERSION_INFO is the package version from pyproject.toml, passed in by the build.
#define STRINGIFY(x) #x
#define MACRO_STRINGIFY(x) STRINGIFY(x)

PYBIND11_MODULE(vorn_core, m) {
  m.doc() =
      "VORN: High-performance shared-memory IPC for frame streaming\n\n"
      "Zero dependencies - returns native Python types (memoryview, bytes, dict.";
  m.attr("__version__") = MACRO_STRINGIFY(VERSION_INFO);

  struct Constant {
    const char* name;
    std::uint32_t value;
  };
  static constexpr Constant kConstants[] = {
      {"VERSION_MAJOR", vorn::kVersionMajor},
      {"VERSION_MINOR", vorn::kVersionMinor},
      {"DT_BOOL", vorn::kDtypeBool},
      {"DT_I8", vorn::kDtypeI8},
      {"DT_U8", vorn::kDtypeU8},
      {"DT_I16", vorn::kDtypeI16},
      {"DT_U16", vorn::kDtypeU16},
      {"DT_I32", vorn::kDtypeI32},
      {"DT_U32", vorn::kDtypeU32},
      {"DT_I64", vorn::kDtypeI64},
      {"DT_U64", vorn::kDtypeU64},
      {"DT_F16", vorn::kDtypeF16},
      {"DT_BF16", vorn::kDtypeBf16},
      {"DT_F32", vorn::kDtypeF32},
      {"DT_F64", vorn::kDtypeF64},
      {"LAYOUT_SOA_SCALAR", vorn::kLayoutSoaScalar},
      {"LAYOUT_AOS_VECTOR", vorn::kLayoutAosVector},
      {"TLV_STATIC_DIR", vorn::kRecordStaticDir},
      {"TLV_FRAME_STREAM", vorn::kRecordFrameStream},
      {"TLV_CONTROL_USER", vorn::kRecordControlUser},
  };
  for (const Constant& constant : kConstants) {
    m.attr(constant.name) = py::int_(constant.value);
  }

  vorn::module::bind_client(m);
  vorn::module::bind_server(m);
  vorn::module::bind_inspector(m);

  using vorn::module::U32;
  namespace argument = vorn::module::argument;
  m.def(
      "dtype_to_string",
      [](U32<argument::dtype_code> code) { return vorn::dtype_to_string(code.value); },
      py::arg("dtype_code"), "Convert dtype code to string");
  m.def(
      "layout_to_string",
      [](U32<argument::layout_code> code) { return vorn::layout_to_string(code.value); },
      py::arg("layout_code"), "Convert layout code to string");
  vorn::module::bind_region_functions(m);
  vorn::module::register_argument_range_error(m);
}
