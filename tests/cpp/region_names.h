// Region names unique to one test run: the process id, a counter and a random
// salt, so tests never collide with each other or with an earlier run.
#pragma once

#include <random>
#include <string>

#include "region/platform/process_identity.h"

namespace vorn::test {

inline std::string unique_region_name(const std::string& label) {
  static int counter = 0;
  static const auto salt = std::random_device{}();
  return "vorn-test-" + std::to_string(current_process_id()) + "-" + label + "-" +
         std::to_string(counter++) + "-" + std::to_string(salt);
}

}  // namespace vorn::test
