// What only the Windows layer has: names converted from UTF-8 and handed to
// the system unchanged, and objects made by other programs that look like
// regions but must not be trusted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/access_group.h"
#include "platform/shared_mapping.h"
#include "platform/windows/access_group.h"
#include "platform/windows/name_hold.h"
#include "platform/windows/win32.h"
// win32.h first: aclapi.h needs <windows.h>.
#include <aclapi.h>

#include "support/mapping_patterns.h"
#include "support/region_names.h"

namespace vorn {
namespace {

using testing::fill;
using testing::holds_pattern;
using testing::is_empty;
using testing::kOpenBytes;
using testing::kPage;

using WindowsMapping = testing::RegionTest<>;

// A section of two pages whose pages are reserved but not committed, as
// another program may make under a region's name: a view of it maps, but
// touching it faults.
HANDLE reserved_section(const std::string& name) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                            2 * kPage, testing::wide_name(name).c_str());
}

TEST_F(WindowsMapping, a_section_of_reserved_pages_is_refused_without_a_fault) {
  const auto name = region_name();
  const HANDLE section = reserved_section(name);
  ASSERT_NE(section, nullptr);
  SharedMapping opener;
  EXPECT_FALSE(opener.open(name, kOpenBytes));
  EXPECT_TRUE(is_empty(opener));
  SharedMapping creator;
  EXPECT_FALSE(creator.create(name, kPage));
  EXPECT_TRUE(is_empty(creator));
  CloseHandle(section);
}

TEST_F(WindowsMapping, invalid_utf8_names_the_region_of_its_replacement_character) {
  const auto base = region_name();
  const std::string invalid = base + "\xFF";
  const std::string replaced = base + "\xEF\xBF\xBD";  // U+FFFD
  region_names().track(replaced);
  SharedMapping creator;
  ASSERT_TRUE(creator.create(invalid, kPage));
  fill(creator.base(), kOpenBytes, 5);
  SharedMapping opener;
  ASSERT_TRUE(opener.open(replaced, kOpenBytes));
  EXPECT_TRUE(holds_pattern(opener.base(), kOpenBytes, 5));
}

TEST_F(WindowsMapping, names_reach_the_system_unchanged) {
  const auto name = region_name();
  SharedMapping plain;
  SharedMapping slashed;
  ASSERT_TRUE(plain.create(name, kPage));
  fill(plain.base(), kOpenBytes, 6);
  ASSERT_TRUE(slashed.create("/" + name, kPage));
  region_names().track("/" + name);
  EXPECT_FALSE(holds_pattern(slashed.base(), kOpenBytes, 6)) << "a second, fresh region";
  SharedMapping local;
  ASSERT_TRUE(local.open("Local\\" + name, kOpenBytes)) << "the session namespace";
  EXPECT_TRUE(holds_pattern(local.base(), kOpenBytes, 6));
}

TEST_F(WindowsMapping, names_the_platform_refuses_create_nothing) {
  const auto name = region_name();
  for (const std::string& refused :
       {std::string(), name + std::string(1, '\0') + "tail", name + "\\inner"}) {
    SharedMapping m;
    EXPECT_FALSE(m.create(refused, kPage));
    EXPECT_TRUE(is_empty(m));
  }
  EXPECT_FALSE(testing::region_file_exists(name));
}

// The access list a region shared with group carries: whom it lets in, with
// which rights, and how many entries are not plain grants of its own.
struct ReadBack {
  std::vector<std::pair<std::vector<unsigned char>, ACCESS_MASK>> allowed;
  int other = 0;
};

ReadBack read_back(const SharedMapping& mapping) {
  ReadBack found;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(mapping.name_hold()->handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return found;
  }
  for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(list, i, &entry)) continue;
    const auto* head = static_cast<const ACE_HEADER*>(entry);
    if (head->AceType != ACCESS_ALLOWED_ACE_TYPE || (head->AceFlags & INHERITED_ACE) != 0) {
      ++found.other;
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const auto* sid = reinterpret_cast<const unsigned char*>(&allowed->SidStart);
    const DWORD length = GetLengthSid(const_cast<unsigned char*>(sid));
    found.allowed.emplace_back(std::vector<unsigned char>(sid, sid + length), allowed->Mask);
  }
  LocalFree(descriptor);
  return found;
}

// Wine keeps and hands back a descriptor but checks no access against it, so
// here the list can only be built and read back, not shown to refuse anyone.
TEST_F(WindowsMapping, a_region_shared_with_a_group_lets_in_its_owner_and_the_group_alone) {
  const auto name = region_name();
  const auto users = group_sid("Users");
  ASSERT_TRUE(users.has_value()) << "the built-in group Users has a SID";
  SharedMapping mapping;
  ASSERT_TRUE(mapping.create(name, kPage));
  ASSERT_TRUE(apply_access_group(mapping, "Users"));
  const ReadBack list = read_back(mapping);
  EXPECT_EQ(list.other, 0) << "no entry is inherited or of another kind";
  ASSERT_EQ(list.allowed.size(), 2U) << "the owner and the group, nobody else";
  int group_entries = 0;
  for (const auto& [sid, mask] : list.allowed) {
    EXPECT_EQ(mask & FILE_MAP_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_MAP_ALL_ACCESS));
    group_entries += sid == *users ? 1 : 0;
  }
  EXPECT_EQ(group_entries, 1);
}

TEST_F(WindowsMapping, a_group_the_system_does_not_know_is_refused_before_anything_is_made) {
  EXPECT_EQ(check_access_group("vorn-no-such-group"), GroupCheck::kUnknown);
  EXPECT_FALSE(group_sid("vorn-no-such-group").has_value());
  SharedMapping mapping;
  ASSERT_TRUE(mapping.create(region_name(), kPage));
  EXPECT_FALSE(apply_access_group(mapping, "vorn-no-such-group"));
}

}  // namespace
}  // namespace vorn
