// The test every region name passes before anything touches the system.
#pragma once

#include <string_view>

#include "errors/error.h"

namespace vorn {

// kRegionNameEmpty, kRegionNameRefused with the platform's rule that the
// name breaks (platform/region_name.h), or no error.
Error check_region_name(std::string_view name);

}  // namespace vorn
