// The installer stand-in (tools/vantrel-installer) launched through the
// desktop workspace as the application launches it: found by its bundle
// identifier beside the application, started with an argument vector, seen
// running through its pid file while it stays up, its launches recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/linux/DesktopWorkspace.h"
#include "tests/support/JsonText.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace Vantrel::Platform;
using VantrelTest::ScopedEnv;
namespace fs = std::filesystem;

inline constexpr const char* kInstaller = "com.Vantrel.Vantrel2Installer";

// The recorded launches, one JSON object a line.
std::vector<Json::Value> launches(const fs::path& file) {
  std::vector<Json::Value> out;
  const std::string text = VantrelTest::TempDir::read(file);
  size_t start = 0;
  // Only text closed by a newline is parsed, so a record still being written is left for the next
  // call: "{..}\n{.." gives one entry. Polling can thus start while the installer is writing.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(VantrelTest::parse(text.substr(start, end - start)));
  }
  return out;
}

TEST(InstallerLaunchTest, StubIsFoundLaunchedWithItsArgumentsRecordedAndSeenRunningWhileUp) {
  VantrelTest::testApplication();
  const char* stub = std::getenv("VANTREL_INSTALLER");
  ASSERT_NE(stub, nullptr) << "VANTREL_INSTALLER names the built stub";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int stayUpSeconds;
    bool endsBySelf;
  } cases[] = {
      {"silent, staying up", {"silent"}, 60, false},
      {"arguments reach it unchanged, never through a shell", {"silent", "two words; touch x", "$(id)"}, 60, false},
      {"configured to leave at once", {"silent"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VantrelTest::TempDir dir;
    dir.write("app/Info.json", R"({"identifier":"com.Vantrel.Vantrel2","executable":"vantrel"})");
    dir.write("vantrel-installer/Info.json", std::string(R"({"identifier":")") + kInstaller +
                                                 R"(","executable":"vantrel-installer"})");
    const fs::path program = dir / "vantrel-installer/vantrel-installer";
    // The stub is copied into each case's own folder, so the path found by identifier can only be
    // this case's copy. The mode is then set to exactly 0700, which lets the owner execute it.
    fs::copy_file(stub, program);
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directory(dir / "run");
    dir.write("config/com.Vantrel.Vantrel2Installer.json",
              "{\"stay_up_seconds\": " + std::to_string(c.stayUpSeconds) + "}");
    // A fresh account: no folder of the state path exists yet.
    const ScopedEnv state("XDG_STATE_HOME", (dir / "home/.local/state").string());
    // Both variables are set before the workspace is made and the installer started. Declared
    // after `dir`, they leave scope before it does, and `ws` before them.
    const ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    auto ws = makeDesktopWorkspace({(dir / "app").string(), (dir / "run").string()}, nullptr);

    const auto path = ws->applicationPathForBundleIdentifier(kInstaller);
    // The expected path is canonical, so a temporary folder reached through a symlink still
    // compares equal. The check is fatal because `*path` is dereferenced below.
    ASSERT_EQ(path, std::optional<std::string>(fs::canonical(program).string()));
    EXPECT_TRUE(ws->runningApplicationsWithBundleIdentifier(kInstaller).empty());
    // A shell would run "touch x" in the launcher's working folder.
    const bool xBefore = fs::exists("x");
    std::optional<std::string> error;
    ws->launchApplication(*path, kInstaller, c.arguments, [&](const std::string& e) { error = e; });
    // An empty string means the callback ran and reported no error; nullopt would mean it never
    // ran. Nothing waits here, so the callback has to come before launchApplication returns.
    ASSERT_EQ(error, std::optional<std::string>(""));

    const fs::path record = dir / "home/.local/state/vantrel/installer-launches.jsonl";
    // The record is written by another process, hence the wait. A second launch would leave two
    // lines and fail the test, as exactly one is accepted.
    ASSERT_TRUE(VantrelTest::wait_until([&] { return launches(record).size() == 1; }));
    const Json::Value line = launches(record)[0];
    std::vector<std::string> got;
    for (const auto& a : line["arguments"]) got.push_back(a.asString());
    // In the second case "two words; touch x" must come back as one element and "$(id)" as those
    // five characters; a shell would have split the one and replaced the other.
    EXPECT_EQ(got, c.arguments);
    EXPECT_TRUE(line["time"].isString());
    // Compared with the state before the launch, since the working folder may already hold an "x".
    EXPECT_EQ(fs::exists("x"), xBefore);
    if (c.endsBySelf) {
      // With a stay of 0 seconds the installer may be gone before any look, so only its absence is
      // awaited, never its presence.
      EXPECT_TRUE(VantrelTest::wait_until([&] { return ws->runningApplicationsWithBundleIdentifier(kInstaller).empty(); }));
      continue;
    }
    // Looked up once without waiting, so the installer must already count as running when its
    // record can be read.
    const auto running = ws->runningApplicationsWithBundleIdentifier(kInstaller);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, line["pid"].asInt());
    EXPECT_TRUE(ws->terminate(running[0]));
    // The end is polled for, as a process may outlive the request to terminate it. Coming well
    // within the 60 seconds configured, it shows the request worked.
    EXPECT_TRUE(VantrelTest::wait_until([&] { return ws->runningApplicationsWithBundleIdentifier(kInstaller).empty(); }));
  }
}

}  // namespace
