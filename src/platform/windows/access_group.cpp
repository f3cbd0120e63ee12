// Windows part of sharing a region with a group (platform/access_group.h).
//
// The region's mapping gets a protected access list of two entries, full
// access for the creating user and for the group, so that nothing is
// inherited and nobody else is let in. Without a group the mapping keeps the
// default security the system gave it, as before groups existed.
#include "platform/windows/access_group.h"

#include <memory>

#include "platform/access_group.h"
#include "platform/windows/name_hold.h"
#include "platform/windows/wide_name.h"
#include "platform/windows/win32.h"
// win32.h first: these need <windows.h>.
#include <aclapi.h>

namespace vorn {

namespace {

bool is_group(SID_NAME_USE use) {
  return use == SidTypeGroup || use == SidTypeWellKnownGroup || use == SidTypeAlias;
}

// The SID of the user this process runs as, as bytes.
std::optional<std::vector<unsigned char>> own_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  std::optional<std::vector<unsigned char>> sid;
  if (needed != 0 && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const auto* bytes = static_cast<const unsigned char*>(user->User.Sid);
    sid.emplace(bytes, bytes + GetLengthSid(user->User.Sid));
  }
  CloseHandle(token);
  return sid;
}

EXPLICIT_ACCESS_W full_access_for(std::vector<unsigned char>& sid) {
  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = FILE_MAP_ALL_ACCESS;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
  return entry;
}

}  // namespace

std::optional<std::vector<unsigned char>> group_sid(std::string_view group) {
  const auto wide = wide_text(group);
  if (!wide) return std::nullopt;
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use{};
  LookupAccountNameW(nullptr, wide->c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return std::nullopt;
  std::vector<unsigned char> sid(sid_size);
  std::vector<wchar_t> domain(domain_size + 1);
  if (!LookupAccountNameW(nullptr, wide->c_str(), sid.data(), &sid_size, domain.data(),
                          &domain_size, &use) ||
      !is_group(use)) {
    return std::nullopt;
  }
  return sid;
}

GroupCheck check_access_group(std::string_view group) {
  auto sid = group_sid(group);
  if (!sid) return GroupCheck::kUnknown;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, sid->data(), &member)) return GroupCheck::kNotMember;
  return member ? GroupCheck::kUsable : GroupCheck::kNotMember;
}

bool apply_access_group(const SharedMapping& mapping, std::string_view group) {
  const NameHold* hold = mapping.name_hold();
  if (hold == nullptr) return false;
  if (group.empty()) return true;
  auto user = own_user_sid();
  auto shared = group_sid(group);
  if (!user || !shared) return false;
  EXPLICIT_ACCESS_W entries[2] = {full_access_for(*user), full_access_for(*shared)};
  PACL list = nullptr;
  if (SetEntriesInAclW(2, entries, nullptr, &list) != ERROR_SUCCESS) return false;
  const std::unique_ptr<void, decltype(&LocalFree)> owned(list, &LocalFree);
  return SetSecurityInfo(hold->handle(), SE_KERNEL_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, list, nullptr) == ERROR_SUCCESS;
}

}  // namespace vorn
