/*
 * Runs the application, shared, log and support folder lookups against made-up folder roots. A
 * test fills a FolderRoots with roots(), sometimes redirects a field to a missing place, and hands
 * it to env_, which has to happen before the lookup it is meant to affect. The folders lie in a
 * temporary folder that each test gets anew, apart from one deliberately absent path under
 * /var/empty. HOME belongs to the whole process, so the fixture saves it before a test and puts it
 * back afterwards. The last test skips the roots and calls EnsureDirectory directly with a base
 * folder.
 */
#include "vantrel/utility/osx/ApplicationPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "platform/paths/FolderRoots.h"
#include "platform/env/fake/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Vantrel::Platform::FolderRoots;

namespace {

// Points the folder roots and $HOME into a temporary folder for one test.
class ApplicationPathsTest : public ::testing::Test {
 protected:
  Vantrel::Platform::FakeEnv env_;  // first: outlives what the test makes
  void SetUp() override {
    // Left empty when HOME is not set, so that TearDown can tell an unset variable from one set to
    // an empty text.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    // The bases exist beforehand because a missing one changes the outcome: a user's is made, a
    // system one is an error.
    for (const char* name : {"user/share", "user/state", "lib", "log"}) fs::create_directories(temp_ / name);
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
  }
  // Both the user and the local folders are filled in whatever is_root says, and no two fields
  // share a path. The path a lookup returns therefore shows which field it chose.
  FolderRoots roots(bool is_root) const {
    FolderRoots r;
    r.user_application_support = (temp_ / "user/share").string();
    r.user_logs = (temp_ / "user/state").string();
    r.local_application_support = (temp_ / "lib").string();
    r.local_logs = (temp_ / "log").string();
    r.is_root = is_root;
    return r;
  }
  std::string at(const std::string& name) const { return (temp_ / name).string(); }

  VantrelTest::TempDir temp_;
  std::optional<std::string> saved_home_;
};

TEST_F(ApplicationPathsTest, UserAndRootGetTheirDomainsFolders) {
  struct Case {
    const char* name;
    bool is_root;
    const char* application;  // GetApplicationDirectory("Vantrel")
    const char* shared;       // GetSharedApplicationDirectory("Vantrel")
    const char* logs;         // GetLogDirectory("Vantrel")
  };
  // A user gets the user folders except for the shared one, while root gets the local folders
  // throughout. For root, the application and shared folders are thus the same one, lib/Vantrel.
  const Case cases[] = {
      {"user", false, "user/share/Vantrel", "lib/Vantrel", "user/state/Vantrel"},
      {"root", true, "lib/Vantrel", "lib/Vantrel", "log/Vantrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set_folder_roots(roots(c.is_root));
    EXPECT_EQ(Vantrel::GetApplicationDirectory("Vantrel"), at(c.application));
    EXPECT_EQ(Vantrel::GetSharedApplicationDirectory("Vantrel"), at(c.shared));
    EXPECT_EQ(Vantrel::GetLogDirectory("Vantrel"), at(c.logs));
    // The user row starts with none of its three folders present, so this shows that the lookups
    // made them. The root row finds lib/Vantrel left by the user row, and only log/Vantrel is new.
    for (const char* made : {c.application, c.shared, c.logs}) EXPECT_TRUE(fs::is_directory(at(made)));
    // A second call gives the same path and leaves the folder as it was.
    const auto before = fs::last_write_time(at(c.application));
    EXPECT_EQ(Vantrel::GetApplicationDirectory("Vantrel"), at(c.application));
    // A folder's write time moves when an entry is added to it or removed from it, so an equal
    // time means the second call did neither.
    EXPECT_EQ(fs::last_write_time(at(c.application)), before);
  }
}

TEST_F(ApplicationPathsTest, MissingUserBaseFoldersAreMadeOwnerOnly) {
  // A new account: neither ~/.local/share nor ~/.local/state exists yet.
  FolderRoots r = roots(false);
  r.user_application_support = at("fresh/.local/share");
  r.user_logs = at("fresh/.local/state");
  env_.set_folder_roots(r);
  // The log lookup comes first and has to make fresh, fresh/.local and fresh/.local/state. The
  // application lookup then finds the first two in place and adds only share, so both a deep and a
  // shallow gap are covered.
  EXPECT_EQ(Vantrel::GetLogDirectory("Vantrel"), at("fresh/.local/state/Vantrel"));
  EXPECT_EQ(Vantrel::GetApplicationDirectory("Vantrel"), at("fresh/.local/share/Vantrel"));
  for (const char* made : {"fresh", "fresh/.local", "fresh/.local/share", "fresh/.local/state"}) {
    SCOPED_TRACE(made);
    // The mask keeps the nine read, write and execute bits and drops special ones such as
    // set-group-ID, which a folder can inherit from its parent. What remains must be exactly 0700.
    EXPECT_EQ(fs::status(at(made)).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // Root's system folders are not made: a missing one is still an error.
  FolderRoots system = roots(true);
  system.local_logs = at("missing/log");
  env_.set_folder_roots(system);
  EXPECT_THROW(Vantrel::GetLogDirectory("Vantrel"), std::runtime_error);
  // The failed call must not leave even the parent folder behind.
  EXPECT_FALSE(fs::exists(at("missing")));
}

TEST_F(ApplicationPathsTest, SupportFolderFollowsFlagAndRootness) {
  struct Case {
    bool is_root;
    bool user_domain;
    const char* expected;
  };
  // Only a user who asks for the user domain gets user/share; root gets lib whatever the flag
  // says. The result is the base folder itself, with no application name added.
  const Case cases[] = {{false, true, "user/share"}, {false, false, "lib"}, {true, true, "lib"}, {true, false, "lib"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.is_root ? "root" : "user") + (c.user_domain ? " user-domain" : " local"));
    env_.set_folder_roots(roots(c.is_root));
    EXPECT_EQ(Vantrel::GetApplicationSupportDirectory(c.user_domain), at(c.expected));
  }
}

TEST_F(ApplicationPathsTest, AccountHomeUnderVarEmptyUsesHome) {
  // The account's folder lies under /var/empty/, which does not exist here.
  FolderRoots r = roots(false);
  r.user_application_support = "/var/empty/vantrel-test-missing/.local/share";
  env_.set_folder_roots(r);

  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string expected;  // empty: throws
  };
  // Only HOME decides the outcome here, since the account's folder is the same in each row. With a
  // usable HOME the application folder moves to Library/Vantrel below it, and Library has to be
  // made on the way.
  const Case cases[] = {
      {"HOME exists", at("home"), at("home/Library/Vantrel")},
      {"HOME unset", std::nullopt, ""},
      {"HOME missing", at("nowhere"), ""},
  };
  // Only home is made; nowhere stays absent, which is what sets the last row apart from the first.
  fs::create_directories(at("home"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.home) setenv("HOME", c.home->c_str(), 1);
    else unsetenv("HOME");
    if (c.expected.empty()) {
      try {
        Vantrel::GetApplicationDirectory("Vantrel");
        // Reached only when the call returns normally; without it, a lookup that stopped throwing
        // would pass unnoticed.
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ERROR GetApplicationDirectory: unable to locate directory");
      }
    } else {
      EXPECT_EQ(Vantrel::GetApplicationDirectory("Vantrel"), c.expected);
      EXPECT_TRUE(fs::is_directory(c.expected));
    }
  }
}

TEST_F(ApplicationPathsTest, MissingRootsThrowTheirTexts) {
  // Root's system folders (a user's own are made when missing).
  FolderRoots r = roots(true);
  r.local_application_support = at("gone/lib");
  r.local_logs = at("gone/log");
  env_.set_folder_roots(r);
  struct Case {
    const char* expected;
    std::string (*call)(const std::string&);
  };
  // The three lookups share one signature, so a plain function pointer can stand for each. The
  // text names the function that was called, which tells apart failures with the same cause.
  const Case cases[] = {
      {"ERROR GetApplicationDirectory: unable to locate directory", &Vantrel::GetApplicationDirectory},
      {"ERROR GetSharedApplicationDirectory: unable to locate directory", &Vantrel::GetSharedApplicationDirectory},
      {"ERROR GetLogDirectory: unable to locate directory", &Vantrel::GetLogDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    try {
      c.call("Vantrel");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
  EXPECT_FALSE(fs::exists(at("gone")));

  // A system that names no folder at all.
  r.local_application_support.clear();
  // The roots are installed again because the change was made to the local copy r. An empty root
  // gives invalid_argument, a different branch of the standard exceptions from the runtime_error
  // of a root that is named but missing.
  env_.set_folder_roots(r);
  EXPECT_THROW(Vantrel::GetApplicationDirectory("Vantrel"), std::invalid_argument);
}

TEST_F(ApplicationPathsTest, EnsureDirectoryOutcomes) {
  temp_.write("file", "x");
  // A link to itself cannot be resolved, so looking at it gives an error other than "not found".
  // That separates the throwing case below from the absent base, which only gives an empty result.
  fs::create_symlink(at("loop"), at("loop"));
  // Missing folders between the base and the last name are made too: lib exists, a and a/b do not.
  EXPECT_EQ(Vantrel::EnsureDirectory("a/b", at("lib")), at("lib/a/b"));
  EXPECT_TRUE(fs::is_directory(at("lib/a/b")));
  EXPECT_EQ(Vantrel::EnsureDirectory("Vantrel", at("absent")), "");
  EXPECT_FALSE(fs::exists(at("absent")));

  try {
    Vantrel::EnsureDirectory("Vantrel", "");
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unspecified folderPath");
  }
  try {
    Vantrel::EnsureDirectory("Vantrel", at("loop"));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // Only the start of the text is compared, as what follows is the error's own wording. rfind
    // with position 0 can match nowhere but at the start.
    EXPECT_EQ(std::string(e.what()).rfind("ERROR fetching directory path:" + at("loop") + " ec: ", 0), 0u)
        << e.what();
  }
  // A folder that cannot be made is reported, not handed out.
  try {
    // The base exists, but file is a regular file and so cannot hold a folder named Vantrel.
    Vantrel::EnsureDirectory("file/Vantrel", temp_.path().string());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ERROR creating directory path:" + at("file/Vantrel"), 0), 0u)
        << e.what();
  }
  // Here the name itself is already taken by a regular file, and its existence must not pass for
  // success.
  EXPECT_THROW(Vantrel::EnsureDirectory("file", temp_.path().string()), std::runtime_error);
}

}  // namespace
