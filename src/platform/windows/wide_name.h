// Windows part of the platform's shared mapping: the Windows name of a region.
//
// The region called N is the file-mapping object N, converted from UTF-8 by
// MultiByteToWideChar, with no prefix added: it lives in the caller's session
// namespace (the system reads a name without a prefix as "Local\N"), and a
// caller may write "Global\N" or "Local\N" itself. Invalid UTF-8 becomes
// U+FFFD, so two names that differ only in invalid bytes name one object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// nullopt for a name the platform refuses: an empty name (the system would make
// a private, unnamed object that nobody else can open) and a name holding a NUL
// byte (it would end the wide name early and alias a shorter one).
std::optional<std::wstring> wide_region_name(std::string_view name);

// UTF-8 text as the system's wide characters, by the same rule; nullopt for
// empty text and text holding a NUL byte.
std::optional<std::wstring> wide_text(std::string_view text);

}  // namespace vorn
