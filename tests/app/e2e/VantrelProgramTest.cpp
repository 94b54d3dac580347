// The built vantrel program (offscreen) with its folders in a temporary
// folder: the quiet launch the bridge uses, the single-instance lock the
// bridge checks, and vantrel-script against the running program.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/launcher/linux/ProcessAppLauncher.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace VantrelTest {
namespace {

using namespace std::chrono_literals;

class VantrelProgramTest : public ::testing::Test {
 protected:
  VantrelProgramTest() {
    for (const char* d : {"run", "home", "config", "data", "cache"}) std::filesystem::create_directories(dir_ / d);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_", 0) != 0 && entry.rfind("HOME=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
          entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
        env_.push_back(entry);
      }
    }
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env_.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
    env_.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    env_.push_back("HOME=" + (dir_ / "home").string());
    env_.push_back("QT_QPA_PLATFORM=offscreen");
  }

  std::unique_ptr<SpawnedProcess> start(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> argv{std::getenv("VANTREL")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<SpawnedProcess>(
        argv, SpawnedProcess::Options().with_env(env_).output_to((dir_ / output).string()).stopped_by(SIGTERM));
  }
  // The exit status and what it printed.
  std::pair<int, std::string> script(const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::getenv("VANTREL_SCRIPT")};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (dir_ / "script.out").string();
    std::filesystem::remove(out);
    SpawnedProcess client(argv, SpawnedProcess::Options().with_env(env_).output_to(out));
    const std::optional<int> status = client.wait(30s);
    return {status.value_or(-1), TempDir::read(out)};
  }
  bool running() {
    Vantrel::Platform::ProcessAppLauncher launcher((dir_ / "run/vantrel").string(), "unused");
    return launcher.is_running("com.Vantrel.Vantrel2");
  }

  TempDir dir_;
  std::vector<std::string> env_;
};

TEST_F(VantrelProgramTest, QuietLaunchHoldsTheLockTheBridgeChecksAndHearsScripts) {
  EXPECT_EQ(script({"toggle_popover"}).first, 1);  // nothing runs yet
  EXPECT_FALSE(running());

  auto app = start({"--skip-opening-popover"}, "app.out");
  ASSERT_TRUE(wait_until([&] { return running(); }, 60s)) << TempDir::read(dir_ / "app.out");
  ASSERT_TRUE(wait_until([&] { return script({"skip_opening_popover"}).first == 0; }, 30s))
      << TempDir::read(dir_ / "app.out");

  // A second quiet launch changes nothing and ends.
  auto second = start({"--skip-opening-popover"}, "second.out");
  EXPECT_EQ(second->wait(60s), 0) << TempDir::read(dir_ / "second.out");
  EXPECT_TRUE(running());

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  } cases[] = {
      {{"drag_drop", "/a", "file:///b"}, 0, ""},
      {{"drag_drop", "relative/file"}, 1, "vantrel-script: error -1700: Can't make \"relative/file\" into an absolute file path.\n"},
      {{"set_download_location", "/tmp"}, 1,
       "vantrel-script: error 1: Can't set workspace location because user is not currently being asked to set the "
       "download location for any workspace.\n"},
      {{"no_such_term"}, 1, "vantrel-script: error -1708: The command \"no_such_term\" is not understood.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto [status, output] = script(c.args);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(output, c.output);
  }

  // A folder open to other users could hold another user's socket: nothing
  // is sent through it.
  const std::filesystem::path folder = dir_ / "run/vantrel";
  std::filesystem::permissions(folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  const auto [open_status, open_output] = script({"toggle_popover"});
  EXPECT_EQ(open_status, 1);
  EXPECT_EQ(open_output, "vantrel-script: " + folder.string() + " is open to other users\n");
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(30s), 0) << TempDir::read(dir_ / "app.out");
  EXPECT_FALSE(running());
}

}  // namespace
}  // namespace VantrelTest
