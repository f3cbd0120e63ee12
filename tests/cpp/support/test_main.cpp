// The main of every C++ test program: a copy started as a child runs its entry
// (program_copy.h), anything else runs the tests.
#include <gtest/gtest.h>

#include "support/program_copy.h"

int main(int argc, char** argv) {
  const int child_result = vorn::testing::run_child_entry_if_asked(argc, argv);
  if (child_result >= 0) return child_result;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
