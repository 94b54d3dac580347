#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PrivateMounts.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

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
  } cases[] = {
      {"HOME", "home"},          {"TMPDIR", "tmp"},           {"XDG_RUNTIME_DIR", "run"}, {"XDG_CONFIG_HOME", "config"},
      {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"}};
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
    for (const char* name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CACHE_HOME", TestFolders::kVariable}) {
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

// This test program run afresh through the common main, as ctest runs it,
// doing what kChildVariable names in TestFoldersChild.Run.
constexpr const char* kChildVariable = "VANTREL_TEST_FOLDERS_CHILD";
constexpr const char* kSignalsVariable = "VANTREL_TEST_FOLDERS_SIGNALS";
constexpr const char* kPartial = "the check for what this test program leaves behind is partial";

fs::path account_home() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

// Where the child leaves something when asked to: the account's home, when
// it has one, and the other shared places.
std::vector<fs::path> child_places() {
  std::vector<fs::path> places{"/var/lib", "/var/log", "/tmp", "/var/tmp"};
  std::error_code ec;
  if (fs::is_directory(account_home(), ec)) places.insert(places.begin(), account_home());
  return places;
}

struct ChildRun {
  int status = -1;
  std::string output;
};

class TestFoldersChildRun {
 public:
  // Starts this program with `what` to do, the account's home as its home
  // (as on a CI machine) and `extra` variables.
  explicit TestFoldersChildRun(const std::string& what, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      if (text.rfind(std::string(TestFolders::kVariable) + "=", 0) != 0 && text.rfind("HOME=", 0) != 0)
        env.push_back(text);
    }
    env.push_back("HOME=" + account_home().string());
    env.push_back(std::string(kChildVariable) + "=" + what);
    env.push_back(std::string(kSignalsVariable) + "=" + signals_.path().string());
    env.insert(env.end(), extra.begin(), extra.end());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    child_.emplace(std::vector<std::string>{self, "--gtest_filter=TestFoldersChild.Run"},
                   SpawnedProcess::Options{}.with_env(env).output_to((output_.path() / "output").string()));
  }

  const fs::path& signals() const { return signals_.path(); }

  ChildRun finish() {
    ChildRun run;
    if (!child_->started()) {
      run.output = child_->start_error();
      return run;
    }
    run.status = child_->wait(std::chrono::seconds(30)).value_or(-1);
    run.output = TempDir::read(output_.path() / "output");
    return run;
  }

 private:
  TempDir signals_;
  TempDir output_;
  std::optional<SpawnedProcess> child_;
};

TEST(TestFoldersChild, Run) {
  const char* what = std::getenv(kChildVariable);
  if (!what) GTEST_SKIP() << "run by the tests below only";
  const fs::path signals = std::getenv(kSignalsVariable);
  if (std::string(what) == "wait") {
    std::ofstream(signals / "ready") << "x";
    ASSERT_TRUE(wait_until([&] { return fs::exists(signals / "written"); }));
  } else if (std::string(what) == "write") {
    for (const fs::path& place : child_places()) {
      ASSERT_TRUE(static_cast<bool>(std::ofstream(place / "left-by-child") << "x")) << place;
    }
  }
}

// What a child says when the common main gives it no private views; empty
// when it gets them.
std::string no_private_views() {
  const ChildRun probe = TestFoldersChildRun("nothing").finish();
  return probe.output.find(kPartial) != std::string::npos ? probe.output : "";
}

// Where private views are possible, what another program writes in the
// account's home while a test program runs (here: entries named like ours,
// as the application makes at its first launch) is not blamed on it.
TEST(TestFoldersTest, WhatAnotherProgramWritesMeanwhileIsNotBlamed) {
  if (const std::string why = no_private_views(); !why.empty()) GTEST_SKIP() << "no private views here:\n" << why;
  const fs::path home = account_home();
  if (std::error_code ec; !fs::is_directory(home, ec)) GTEST_SKIP() << "the account has no home folder: " << home;
  const std::string mark = std::to_string(::getpid());
  const fs::path written[] = {home / ("Vantrel-" + mark),
                              home / ".config" / ("com.Vantrel.Vantrel2-" + mark + ".json")};
  std::error_code ec;
  const bool had_config = fs::exists(home / ".config", ec);
  struct Cleanup {
    std::vector<fs::path> paths;
    ~Cleanup() {
      std::error_code ignored;
      for (const fs::path& path : paths) fs::remove_all(path, ignored);
    }
  } cleanup{{written[0], written[1]}};
  if (!had_config) cleanup.paths.push_back(home / ".config");

  TestFoldersChildRun child("wait");
  ASSERT_TRUE(wait_until([&] { return fs::exists(child.signals() / "ready"); }));
  fs::create_directories(written[0]);
  std::ofstream(written[0] / "settings.json") << "{}";
  fs::create_directories(written[1].parent_path());
  std::ofstream(written[1]) << "{}";
  std::ofstream(child.signals() / "written") << "x";
  const ChildRun run = child.finish();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("left behind"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(kPartial), std::string::npos) << run.output;
}

// In its private views every new entry a test program leaves is named,
// whatever its name, and goes with the views.
TEST(TestFoldersTest, WhatTheProgramLeavesInItsViewsIsNamed) {
  if (const std::string why = no_private_views(); !why.empty()) GTEST_SKIP() << "no private views here:\n" << why;
  const ChildRun run = TestFoldersChildRun("write").finish();
  EXPECT_EQ(run.status, 1) << run.output;
  for (const fs::path& place : child_places()) {
    SCOPED_TRACE(place.string());
    const fs::path left = place / "left-by-child";
    EXPECT_NE(run.output.find("left behind by this test program: " + left.string() + "\n"), std::string::npos)
        << run.output;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(left, ec));
    fs::remove(left, ec);
  }
}

// Without private mounts the program says once that its check is partial.
TEST(TestFoldersTest, APartialCheckIsSaidOnce) {
  const ChildRun run = TestFoldersChildRun("nothing", {std::string(PrivateMounts::kOffVariable) + "=1"}).finish();
  EXPECT_EQ(run.status, 0) << run.output;
  const std::size_t first = run.output.find(kPartial);
  ASSERT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(kPartial, first + 1), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("/tmp, /var/tmp, /var/log, /var/lib"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace VantrelTest
