#include "platform/launcher/linux/ProcessAppLauncher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace Vantrel::Platform {
namespace {

TEST(ProcessAppLauncher, RunningMeansHoldingTheLock) {
  VantrelTest::TempDir dir;
  const std::string folder = (dir / "run").string();
  ProcessAppLauncher launcher(folder, "unused");
  EXPECT_FALSE(launcher.is_running("com.example.App"));
  {
    std::unique_ptr<SingleInstanceLock> lock = acquire_single_instance_lock("com.example.App", folder);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(launcher.is_running("com.example.App"));
    std::string error;
    EXPECT_EQ(acquire_single_instance_lock("com.example.App", folder, &error), nullptr);
    EXPECT_NE(error.find("running already"), std::string::npos);
  }
  // The lock file stays; released, it no longer counts.
  EXPECT_FALSE(launcher.is_running("com.example.App"));
  EXPECT_FALSE(launcher.is_running("../x"));
}

TEST(ProcessAppLauncher, LaunchRunsTheProgramQuietlyWithTheSkipArgument) {
  VantrelTest::TempDir dir;
  const std::string out = (dir / "args").string();
  const std::string script = dir.write("app.sh", "#!/bin/sh\necho \"$@\" > " + out + ".tmp && mv " + out + ".tmp " + out + "\n").string();
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  ProcessAppLauncher launcher((dir / "run").string(), script);
  EXPECT_EQ(launcher.launch_quietly("com.example.App"), std::nullopt);
  ASSERT_TRUE(VantrelTest::wait_until([&] { return !VantrelTest::TempDir::read(out).empty(); }));
  EXPECT_EQ(VantrelTest::TempDir::read(out), "--skip-opening-popover\n");

  ProcessAppLauncher missing((dir / "run").string(), (dir / "nothing-here").string());
  const std::optional<std::string> error = missing.launch_quietly("com.example.App");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
}

}  // namespace
}  // namespace Vantrel::Platform
