// The test every region name passes before anything touches the system.
#pragma once

#include <string_view>

#include "errors/error.h"

namespace vorn {

// kRegionNameEmpty, kRegionNameRefused (the platform's rule,
// platform/region_name.h), or no error.
Error check_region_name(std::string_view name);

}  // namespace vorn
