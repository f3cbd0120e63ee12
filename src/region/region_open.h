// Opening an existing region by name, as clients and inspectors do.
#pragma once

#include <string_view>

#include "errors/error.h"
#include "platform/shared_mapping.h"

namespace vorn {

// Opens the region, tests the header's identity, maps the whole region that
// the header describes and tests the identity again in the full view. On any
// failure the mapping is released and the result says which step refused.
Error open_region(SharedMapping& mapping, std::string_view name);

}  // namespace vorn
