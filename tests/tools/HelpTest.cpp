// Each tool program asked for --help: its usage on standard output, status 0,
// and nothing else done (no file or folder made in its working folder, home,
// settings, state, data, cache, runtime or temporary folders).
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Every path below `root`, so that anything a tool made shows up.
std::vector<std::string> everythingUnder(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) found.push_back(fs::relative(entry.path(), root));
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ToolHelp, PrintsTheUsageAndDoesNothingElse) {
  struct Case {
    const char* name;
    const char* binaryVariable;  // set by the build to the tool's path
    const char* usage;           // how the usage begins
  } cases[] = {
      {"vantrel-script", "VANTREL_SCRIPT", "usage: vantrel-script TERM [ARG...]\n"},
      {"vantrel-defaults", "VANTREL_DEFAULTS", "usage: vantrel-defaults read <domain> [<key>]\n"},
      {"vantrel-installer", "VANTREL_INSTALLER", "usage: vantrel-installer [ARGUMENT...]\n"},
      {"vantrel-snapshot", "VANTREL_SNAPSHOT", "usage: vantrel-snapshot FOLDER\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* binary = std::getenv(c.binaryVariable);
    ASSERT_NE(binary, nullptr) << c.binaryVariable << " is not set";
    VantrelTest::TempDir root;
    const std::vector<std::string> folders = {"cache", "config", "cwd", "data", "home", "runtime", "state", "tmp"};
    for (const std::string& f : folders) {
      fs::create_directory(root / f);
      ::chmod((root / f).c_str(), 0700);
    }
    VantrelTest::TempDir errors;
    const fs::path err = errors / "stderr";
    const auto in = [&](const char* f) { return VantrelTest::shell_quoted(root / f); };
    const std::string command = "cd " + in("cwd") + " && HOME=" + in("home") + " XDG_CONFIG_HOME=" + in("config") +
                                " XDG_STATE_HOME=" + in("state") + " XDG_DATA_HOME=" + in("data") +
                                " XDG_CACHE_HOME=" + in("cache") + " XDG_RUNTIME_DIR=" + in("runtime") +
                                " TMPDIR=" + in("tmp") + " QT_QPA_PLATFORM=offscreen timeout 60 " +
                                VantrelTest::shell_quoted(binary) + " --help 2>" + VantrelTest::shell_quoted(err);
    const VantrelTest::RunResult result = VantrelTest::run(command, false);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output.rfind(c.usage, 0), 0u) << result.output;
    EXPECT_EQ(VantrelTest::TempDir::read(err), "");
    EXPECT_EQ(everythingUnder(root.path()), folders);
  }
}

}  // namespace
