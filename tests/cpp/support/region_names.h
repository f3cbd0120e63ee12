// Unique names for the regions one test makes, and the object each one lives
// in, so that a test can check it left nothing behind. The object is found here
// by the system's own rule, not through the platform code under test: the file
// in /dev/shm on POSIX (an orphan counts), the named file mapping on Windows.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows/win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_identity.h"

namespace vorn::testing {

inline constexpr std::uint64_t kPage = 4096;

#ifdef _WIN32

inline std::wstring wide_name(const std::string& name) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  return wide;
}

inline bool region_file_exists(const std::string& name) {
  const HANDLE handle = OpenFileMappingW(FILE_MAP_READ, FALSE, wide_name(name).c_str());
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

// Windows removes an object with its last holder; nothing is left to remove.
inline void remove_region_file(const std::string&) {}

#else

inline std::string region_file(const std::string& name) { return "/dev/shm/" + name; }

inline bool region_file_exists(const std::string& name) {
  struct stat st{};
  return lstat(region_file(name).c_str(), &st) == 0;
}

inline void remove_region_file(const std::string& name) { unlink(region_file(name).c_str()); }

#endif

class RegionNames {
 public:
  std::string fresh() {
    static int counter = 0;
    static const auto salt = std::random_device{}();
    return track("vorn-test-" + std::to_string(current_process_id()) + "-" +
                 std::to_string(counter++) + "-" + std::to_string(salt));
  }

  // A name made some other way that must be gone when the test ends too.
  std::string track(std::string name) { return names_.emplace_back(std::move(name)); }

  // Fails for every name still present, and removes it so that it cannot
  // disturb later runs.
  void expect_all_gone() const {
    for (const std::string& name : names_) {
      EXPECT_FALSE(region_file_exists(name)) << name << " was left behind";
      remove_region_file(name);
    }
  }

 private:
  std::vector<std::string> names_;
};

// A fixture whose regions must all be gone when its test ends.
template <typename Base = ::testing::Test>
class RegionTest : public Base {
 protected:
  std::string region_name() { return names_.fresh(); }
  RegionNames& region_names() { return names_; }

  void TearDown() override { names_.expect_all_gone(); }

 private:
  RegionNames names_;
};

}  // namespace vorn::testing
