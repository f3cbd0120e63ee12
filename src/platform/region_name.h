// Whether this system can name a region so, and if not which of its rules the
// name breaks: each system's rules are beside its own name handling
// (linux/region_name.h, windows/wide_name.h).
#pragma once

#include <optional>
#include <string_view>

#include "errors/error_code.h"

namespace vorn {

// nullopt for a name this system accepts.
std::optional<NameRule> region_name_refusal(std::string_view name);

inline bool region_name_acceptable(std::string_view name) {
  return !region_name_refusal(name).has_value();
}

}  // namespace vorn
