// The main of every test program: GoogleTest's, run with home, temporary and
// runtime folders of the program's own (TestFolders), and failing when the
// program left something of ours in the places every program shares.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "tests/support/TestFolders.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A death test's child and a test program started by a test use the
  // folders they were started with.
  if (std::getenv(VantrelTest::TestFolders::kVariable)) return RUN_ALL_TESTS();
  std::optional<VantrelTest::TestFolders> folders;
  try {
    folders.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no folders of our own for the tests: %s\n", e.what());
    return 1;
  }
  int status = RUN_ALL_TESTS();
  for (const std::string& path : folders->left_behind()) {
    std::fprintf(stderr, "left behind by this test program: %s\n", path.c_str());
    status = 1;
  }
  return status;
}
