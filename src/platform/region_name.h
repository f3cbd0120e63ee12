// Whether this system can name a region so: each system's rule is beside its
// own name handling (linux/region_name.h, windows/wide_name.h).
#pragma once

#include <string_view>

namespace vorn {

bool region_name_acceptable(std::string_view name);

// That rule in words, for messages that refuse a name.
const char* region_name_rule();

}  // namespace vorn
