// Windows part of sharing a region with a group (platform/access_group.h).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vorn {

// The security identifier of the group called group, as bytes; nullopt when
// the system knows no group of that name.
std::optional<std::vector<unsigned char>> group_sid(std::string_view group);

}  // namespace vorn
