// Integer arguments that name themselves when they are out of range.
//
// A parameter declared as U32<argument::slots> takes what pybind11's own
// unsigned conversion takes (an int, a bool, anything with __index__; never a
// float or a str) and holds its value. A value outside the native range raises
// ArgumentRangeError, which derives from TypeError and OverflowError, and a
// value of another kind a TypeError; both say which argument, instead of the
// whole table of signatures.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vorn::module {

template <typename T, const char* Name>
struct Ranged {
  T value = 0;
};

template <const char* Name>
using U32 = Ranged<std::uint32_t, Name>;
template <const char* Name>
using U64 = Ranged<std::uint64_t, Name>;

// The names that parameters show in messages, as the bindings name them.
namespace argument {
inline constexpr char slots[] = "slots";
inline constexpr char reader_slots[] = "reader_slots";
inline constexpr char static_bytes_cap[] = "static_bytes_cap";
inline constexpr char frame_bytes_cap[] = "frame_bytes_cap";
inline constexpr char control_per_reader[] = "control_per_reader";
inline constexpr char stream_id[] = "stream_id";
inline constexpr char elem_count[] = "elem_count";
inline constexpr char nbytes[] = "nbytes";
inline constexpr char max_messages[] = "max_messages";
inline constexpr char now_ticks[] = "now_ticks";
inline constexpr char timeout_ticks[] = "timeout_ticks";
inline constexpr char type[] = "type";
inline constexpr char dtype_code[] = "dtype_code";
inline constexpr char layout_code[] = "layout_code";
}  // namespace argument

// Thrown by the conversion; the module turns it into ArgumentRangeError.
class ArgumentRangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registers vorn_core.ArgumentRangeError and the translation to it.
void register_argument_range_error(pybind11::module_& m);

// Stores the value of an int-like argument in out. Throws TypeError naming the
// argument when src is not one (a float, a str, anything without __index__),
// and ArgumentRangeError for an int below 0 or above max.
bool load_ranged(pybind11::handle src, const char* name, std::uint64_t max, std::uint64_t& out);

}  // namespace vorn::module

namespace pybind11::detail {

template <typename T, const char* Name>
struct type_caster<vorn::module::Ranged<T, Name>> {
  using Value = vorn::module::Ranged<T, Name>;
  PYBIND11_TYPE_CASTER(Value, const_name("int"));

  bool load(handle src, bool) {
    std::uint64_t loaded = 0;
    if (!vorn::module::load_ranged(src, Name, std::numeric_limits<T>::max(), loaded)) return false;
    value.value = static_cast<T>(loaded);
    return true;
  }

  static handle cast(const Value& src, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(src.value);
  }
};

}  // namespace pybind11::detail
