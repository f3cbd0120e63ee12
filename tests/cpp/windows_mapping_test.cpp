// What only the Windows layer has: names converted from UTF-8 and handed to
// the system unchanged, and objects made by other programs that look like
// regions but must not be trusted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/shared_mapping.h"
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

}  // namespace
}  // namespace vorn
