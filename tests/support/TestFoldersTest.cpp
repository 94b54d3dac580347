#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PrivateMounts.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace VantrelTest {
namespace {

namespace fs = std::filesystem;

// The common main gave this program its folders: home, temporary and runtime
// folders in one root of its own, the runtime folder closed to others.
TEST(TestFoldersTest, TheProgramRunsInFoldersOfItsOwn) {
  const char* root = std::getenv(TestFolders::kVariable);
  ASSERT_NE(root, nullptr);
  struct Case {
    const char* variable;
    const char* folder;
  } cases[] = {{"HOME", "home"},           {"TMPDIR", "tmp"},         {"XDG_RUNTIME_DIR", "run"},
               {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},
               {"XDG_CACHE_HOME", "cache"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    ASSERT_NE(std::getenv(c.variable), nullptr);
    EXPECT_EQ(fs::path(std::getenv(c.variable)), fs::path(root) / c.folder);
    EXPECT_TRUE(fs::is_directory(std::getenv(c.variable)));
  }
  EXPECT_EQ(fs::status(std::getenv("XDG_RUNTIME_DIR")).permissions(), fs::perms::owner_all);
  EXPECT_EQ(TempDir().path().parent_path(), fs::path(root) / "tmp");
}

// Entries of ours left in a shared place are named; others' and those that
// were there before are not, unless the place is the program's alone. The
// folders go with the object.
TEST(TestFoldersTest, WhatIsLeftInTheSharedPlacesIsNamed) {
  TempDir home;
  home.write("before-vantrel", "");
  fs::path root;
  {
    // Put back what the object changes.
    std::vector<std::unique_ptr<ScopedEnv>> saved;
    for (const char* name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_STATE_HOME", "XDG_CACHE_HOME", TestFolders::kVariable}) {
      const char* value = std::getenv(name);
      saved.push_back(std::make_unique<ScopedEnv>(name, value ? std::optional<std::string>(value) : std::nullopt));
    }
    ::setenv("HOME", home.path().c_str(), 1);
    TestFolders folders;
    root = folders.path();
    EXPECT_TRUE(fs::is_directory(root));
    home.write("Vantrel/settings.json", "{}");
    home.write(".config/QtProject.conf", "");
    home.write("unrelated", "");
    EXPECT_EQ(folders.left_behind(),
              (std::vector<std::string>{(home / "Vantrel").string(), (home / ".config/QtProject.conf").string()}));
    folders.count_all_in({home.path().string()});
    home.write("other", "");
    EXPECT_EQ(folders.left_behind(),
              (std::vector<std::string>{(home / "other").string(), (home / ".config/QtProject.conf").string()}));
  }
  EXPECT_FALSE(fs::exists(root));
}

// A folder an environment variable names below a place mounted over stays
// reachable; what is written in the place is not seen outside the mount.
TEST(TestFoldersTest, PrivateMountsKeepTheFoldersTheTestNeeds) {
  TempDir outside;
  const fs::path kept = outside.write("kept/file", "still here").parent_path();
  const ScopedEnv named("VANTREL_TEST_KEPT", kept.string());
  {
    PrivateMounts mounts({outside.path().string()});
    if (!mounts.mounted()) GTEST_SKIP() << "no private mounts here: " << mounts.why();
    EXPECT_EQ(TempDir::read(kept / "file"), "still here");
    std::ofstream(outside / "written-inside") << "x";
    EXPECT_TRUE(fs::exists(outside / "written-inside"));
  }
  EXPECT_FALSE(fs::exists(outside / "written-inside"));
  EXPECT_EQ(TempDir::read(kept / "file"), "still here");
}

}  // namespace
}  // namespace VantrelTest
