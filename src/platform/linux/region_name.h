// Linux part of the platform's shared mapping: where a named region lives.
//
// The region called N is the POSIX shared-memory object N, the file
// /dev/shm/N, with no prefix added. The name is checked and turned into a path
// here, rather than by shm_open, so that every call touching the object (open,
// stat, link, unlink) agrees on which file it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr char kRegionDirectory[] = "/dev/shm";

// The file of the region called name, or nullopt for a name the platform
// refuses. Leading slashes are dropped, as shm_open drops them, so "/feed" and
// "feed" are one region. Refused: names that are empty after that, that hold
// another '/' or a NUL byte (it would end the path early and alias a shorter
// name), "." and "..", and names longer than NAME_MAX.
std::optional<std::string> region_path(std::string_view name);

}  // namespace vorn
