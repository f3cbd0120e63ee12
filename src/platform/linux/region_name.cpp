// Linux part of the platform's region names (platform/linux/region_name.h).
#include "platform/linux/region_name.h"

#include <climits>

#include "platform/region_name.h"

namespace vorn {

std::optional<std::string> region_path(std::string_view name) {
  const auto first = name.find_first_not_of('/');
  if (first == std::string_view::npos) return std::nullopt;
  name.remove_prefix(first);
  if (name.size() > NAME_MAX || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  std::string path(kRegionDirectory);
  path += '/';
  path += name;
  return path;
}

bool region_name_acceptable(std::string_view name) { return region_path(name).has_value(); }

const char* region_name_rule() {
  static const std::string rule = "a name is one path component after any leading '/': at most " +
                                  std::to_string(NAME_MAX) +
                                  " bytes, no NUL byte, neither '.' nor '..'";
  return rule.c_str();
}

}  // namespace vorn
