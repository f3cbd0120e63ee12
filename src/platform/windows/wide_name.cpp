// Windows part of the platform's shared mapping: the Windows name of a region.
#include "platform/windows/wide_name.h"

#include <climits>

#include "platform/region_name.h"
#include "platform/windows/win32.h"

namespace vorn {

std::optional<std::wstring> wide_region_name(std::string_view name) { return wide_text(name); }

std::optional<std::wstring> wide_text(std::string_view name) {
  // The INT_MAX bound keeps the size castable to the int length that MultiByteToWideChar takes.
  if (name.empty() || name.size() > INT_MAX || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const int bytes = static_cast<int>(name.size());
  // Sizing call: with no buffer it returns the length needed in wide characters.
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), bytes, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, name.data(), bytes, wide.data(), length) != length) {
    return std::nullopt;
  }
  return wide;
}

std::optional<NameRule> broken_name_rule(std::string_view name) {
  // NUL is checked first, so an oversized name holding a NUL reports kHoldsNul; an empty name
  // breaks neither rule here.
  if (name.find('\0') != std::string_view::npos) return NameRule::kHoldsNul;
  if (name.size() > INT_MAX) return NameRule::kTooLong;
  return std::nullopt;
}

}  // namespace vorn
