// A failure as a value: its code and up to four numbers the sentence names.
// Cheap to return from any layer; the sentence is made only when asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "errors/error_code.h"

namespace vorn {

struct Error {
  ErrorCode code = ErrorCode::kNone;
  std::array<std::uint64_t, 4> args{};

  bool ok() const { return code == ErrorCode::kNone; }
};

inline Error fail(ErrorCode code, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0,
                  std::uint64_t d = 0) {
  return Error{code, {a, b, c, d}};
}

inline Error name_refused(NameRule rule, std::string_view name) {
  return fail(ErrorCode::kRegionNameRefused, static_cast<std::uint64_t>(rule), name.size());
}

}  // namespace vorn
