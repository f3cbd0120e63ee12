// Unique names for the regions one test makes, and the file each one lives in,
// so that a test can check it left nothing behind. The file is found here by
// its own rule, not through the platform code under test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vorn::testing {

inline std::string region_file(const std::string& name) { return "/dev/shm/" + name; }

inline bool region_file_exists(const std::string& name) {
  struct stat st {};
  return lstat(region_file(name).c_str(), &st) == 0;
}

class RegionNames {
 public:
  std::string fresh() {
    static int counter = 0;
    static const auto salt = std::random_device{}();
    return track("vorn-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                 std::to_string(salt));
  }

  // A name made some other way that must be gone when the test ends too.
  std::string track(std::string name) { return names_.emplace_back(std::move(name)); }

  // Fails for every name still present, and removes it so that it cannot
  // disturb later runs.
  void expect_all_gone() const {
    for (const std::string& name : names_) {
      EXPECT_FALSE(region_file_exists(name)) << name << " was left behind";
      unlink(region_file(name).c_str());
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
