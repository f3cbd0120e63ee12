// Whether this system can name a region so, and if not which of its rules the
// name breaks: each system's rules are beside its own name handling
// (linux/region_name.h, windows/wide_name.h).
#pragma once

#include <optional>
#include <string_view>

#include "errors/error_code.h"

namespace vorn {

// The rule the name breaks, or nullopt for a name this system accepts.
std::optional<NameRule> broken_name_rule(std::string_view name);

}  // namespace vorn
