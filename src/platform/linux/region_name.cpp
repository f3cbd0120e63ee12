// Linux part of the platform's region names (platform/linux/region_name.h).
#include "platform/linux/region_name.h"

#include <climits>

#include "platform/region_name.h"

namespace vorn {

namespace {

// Written without a leading slash because broken_name_rule strips leading slashes first, so
// "/dev/shm/feed" is reported as a path.
constexpr std::string_view kRegionDirectoryPrefix = "dev/shm/";

}  // namespace

std::optional<NameRule> broken_name_rule(std::string_view name) {
  // Leading slashes are skipped as region_path drops them; "///" leaves nothing.
  const auto first = name.find_first_not_of('/');
  if (first == std::string_view::npos) return NameRule::kOnlySlashes;
  name.remove_prefix(first);
  if (name.find('\0') != std::string_view::npos) return NameRule::kHoldsNul;
  if (name.find('/') != std::string_view::npos) {
    return name.substr(0, kRegionDirectoryPrefix.size()) == kRegionDirectoryPrefix
               ? NameRule::kIsAPath
               : NameRule::kHoldsSlash;
  }
  // Measured after the slashes are stripped.
  if (name.size() > NAME_MAX) return NameRule::kTooLong;
  if (name == "." || name == "..") return NameRule::kNamesADirectory;
  return std::nullopt;
}

std::optional<std::string> region_path(std::string_view name) {
  if (broken_name_rule(name)) return std::nullopt;
  // broken_name_rule has already refused an all-slash name, so a character is found here; "//feed"
  // gives "/dev/shm/feed".
  name.remove_prefix(name.find_first_not_of('/'));
  std::string path(kRegionDirectory);
  path += '/';
  path += name;
  return path;
}

}  // namespace vorn
