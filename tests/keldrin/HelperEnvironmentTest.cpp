/*
 * Tests that an environment built over a FakeEnv hands on that object's services, and that a
 * folder located below a caller's home is made through the root that locate returned, not by
 * looking up the home's name again. The first test checks the outcome on disk in a temporary
 * folder, with a faked user database. The second only compares which service objects are held.
 */
#include "keldrin/HelperEnvironment.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace Vantrel::Keldrin {
namespace {

namespace fs = std::filesystem;

// The home is checked when a path is placed below it; the call that follows
// must act in the folder that was checked, not in whatever the home's name
// leads to by then.
TEST(HelperEnvironmentTest, CallsWorkInTheHomeThatWasCheckedEvenWhenItsNameIsTakenOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home, const fs::path& other)> take_over;
  };
  const Case cases[] = {
      {"by another folder", [](const fs::path& home, const fs::path&) { fs::create_directory(home); }},
      {"by a link to another folder",
       [](const fs::path& home, const fs::path& other) { fs::create_directory_symlink(other, home); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path other = dir.path() / "other";
    fs::create_directory(home);
    fs::create_directory(other);
    Platform::FakeEnv platform;
    const Caller caller{42, ::geteuid(), ::getegid()};
    platform.users->add_user({caller.uid, caller.gid, "me", home.string()});
    HelperEnvironment env(platform);

    auto placed = env.locate(caller, (home / "made").string());
    ASSERT_TRUE(placed);
    // Renaming keeps the checked folder itself, now called "checked", and frees its old name for
    // take_over. It has to come after locate, or there would be no earlier check to hold the call
    // to.
    fs::rename(home, dir.path() / "checked");
    c.take_over(home, other);
    EXPECT_EQ(env.files->make_directory(placed->root, placed->relative, 0755).result, 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "checked" / "made"));
    EXPECT_FALSE(fs::exists(other / "made"));
    // symlink_status does not follow a link at the end of the path, so even a dangling link called
    // "made" would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "made")));
  }
}

TEST(HelperEnvironmentTest, TakesItsServicesFromTheEnvironmentItIsMadeWith) {
  Platform::FakeEnv platform;
  const auto files = Platform::Env::host().root_file_system();
  platform.set_root_file_system(files);
  const HelperEnvironment env(platform);
  EXPECT_EQ(env.files, files);
  EXPECT_EQ(env.children, platform.children);
  EXPECT_EQ(env.users, platform.users);
}

}  // namespace
}  // namespace Vantrel::Keldrin
