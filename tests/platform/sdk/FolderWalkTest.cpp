// The folders a setting or the scenario names, as the SDK stand-in opens
// them: each spelling of a path and each owner and mode of the folder and the
// folders above it, refused naming the folder and why, or opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/sdk/linux/FolderWalk.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Vantrel::Platform;
namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // nobody

// Missing parents are made too, but only `folder` itself gets `mode` and `owner`; the parents keep
// what the umask leaves them. By default the folder is the user's own. A failed chown ends only
// this helper, since ASSERT returns from the function it stands in; the case then runs on.
void makeFolder(const fs::path& folder, fs::perms mode, uid_t owner = ::geteuid()) {
  fs::create_directories(folder);
  // Set apart from the making, since the umask could otherwise take the group's and others' write
  // bits out of a mode such as 0777.
  fs::permissions(folder, mode);
  ASSERT_EQ(::chown(folder.c_str(), owner, owner == ::geteuid() ? ::getegid() : owner), 0);
}

// Each case is opened twice, first as a folder that may be missing, then as one to be made where
// missing, and both must give the same answer: an open descriptor, or the exact refusal text.
// Opened cases go on to make and remove folders below.
TEST(FolderWalkTest, AFolderIsUsedOnlyWhereNoOtherAccountControlsItsPath) {
  const auto kOwn = fs::perms::owner_all;
  const auto kAll = fs::perms::all;
  const auto kSticky = fs::perms::all | fs::perms::sticky_bit;
  // 0755: nobody but the owner writes here, so the refusal of such a folder comes from who owns
  // it, not from its mode.
  const auto kPublic = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;
  struct Case {
    const char* name;
    bool needsRoot;  // to give something to another account
    // Prepares the scratch folder `d`; returns the folder as a setting names it.
    std::function<fs::path(const fs::path& d)> setUp;
    // Empty: opened. Otherwise what the user is told, `real` being `d` with no link in it.
    std::function<std::string(const fs::path& folder, const fs::path& real)> refused;
  } cases[] = {
      {"the user's own", false, [&](const fs::path& d) { makeFolder(d / "own", kOwn); return d / "own"; }, nullptr},
      {"\"..\" after a folder", false,
       [&](const fs::path& d) { makeFolder(d / "own/x", kOwn); return d / "own/x/.."; },
       [](const fs::path& f, const fs::path&) {
         return f.string() + " goes through \"..\", which may lead elsewhere than it reads; it is not used.";
       }},
      {"\"..\" after a link to a private sub-folder", false,
       [&](const fs::path& d) {
         // x leads to home/private/sub, so the system takes shared/x/.. to home/private, although
         // it reads as shared.
         makeFolder(d / "home/private/sub", kOwn);
         makeFolder(d / "shared", kSticky);
         fs::create_directory_symlink(d / "home/private/sub", d / "shared/x");
         return d / "shared/x/..";
       },
       [](const fs::path& f, const fs::path&) {
         return f.string() + " goes through \"..\", which may lead elsewhere than it reads; it is not used.";
       }},
      {"/proc/self/task/..", false, [](const fs::path&) { return fs::path("/proc/self/task/.."); },
       [](const fs::path& f, const fs::path&) {
         return f.string() + " goes through \"..\", which may lead elsewhere than it reads; it is not used.";
       }},
      {"writable by its group", false,
       [&](const fs::path& d) {
         makeFolder(d / "group", kOwn | fs::perms::group_all);
         return d / "group";
       },
       [](const fs::path& f, const fs::path&) { return f.string() + " may be written by other accounts; it is not used."; }},
      {"root's, writable by all with the sticky bit (1777)", false,
       [&](const fs::path& d) {
         // The sticky bit stops others from removing the user's entries, not from adding their
         // own: 1777 is refused for the folder itself, yet passes for a folder above it
         // (sticky/mine below).
         makeFolder(d / "pub", kSticky, ::geteuid() == 0 ? 0 : ::geteuid());
         return d / "pub";
       },
       [](const fs::path& f, const fs::path&) { return f.string() + " may be written by other accounts; it is not used."; }},
      {"in a folder all may write, without the sticky bit", false,
       [&](const fs::path& d) {
         // mine is not made here: the refusal has to come from shared, before anything is created
         // in it.
         makeFolder(d / "shared", kAll);
         return d / "shared/mine";
       },
       [](const fs::path& f, const fs::path& real) {
         return f.string() + " lies in " + (real / "shared").string() + ", which other accounts may write; it is not used.";
       }},
      {"in a folder all may write, with the sticky bit", false,
       [&](const fs::path& d) {
         makeFolder(d / "sticky", kSticky);
         makeFolder(d / "sticky/mine", kOwn);
         return d / "sticky/mine";
       },
       nullptr},
      {"in another account's folder", true,
       [&](const fs::path& d) {
         makeFolder(d / "theirs", kPublic, kOther);
         return d / "theirs/mine";
       },
       [](const fs::path& f, const fs::path& real) {
         return f.string() + " lies in " + (real / "theirs").string() + ", which belongs to another account; it is not used.";
       }},
      // The folders the walk really passes through are checked, not the path as typed.
      {"through a link into a folder all may write", false,
       [&](const fs::path& d) {
         makeFolder(d / "shared", kAll);
         fs::create_directory_symlink(d / "shared", d / "via");
         return d / "via/mine";
       },
       [](const fs::path& f, const fs::path& real) {
         // The message keeps the typed via/mine for the folder, but names shared, where the link
         // leads, as the place at fault.
         return f.string() + " lies in " + (real / "shared").string() + ", which other accounts may write; it is not used.";
       }},
      {"through another account's link in a sticky folder", true,
       [&](const fs::path& d) {
         makeFolder(d / "own/sub", kOwn);
         makeFolder(d / "sticky", kSticky);
         fs::create_directory_symlink(d / "own", d / "sticky/planted");
         // lchown changes the link itself; chown would follow it and give away own instead.
         // EXPECT, because ASSERT's bare return does not compile in a lambda that returns a path.
         EXPECT_EQ(::lchown((d / "sticky/planted").c_str(), kOther, kOther), 0);
         return d / "sticky/planted/sub";
       },
       [](const fs::path& f, const fs::path& real) {
         return f.string() + " is reached through " + (real / "sticky/planted").string() +
                ", a link another account put in a shared folder; it is not used.";
       }},
      {"through the user's own link in a sticky folder, with \"..\" in its target", false,
       [&](const fs::path& d) {
         makeFolder(d / "own/sub", kOwn);
         makeFolder(d / "sticky", kSticky);
         // Read from sticky, ../own/sub/.. comes to own, so sticky/mine/sub opens own/sub. The
         // refusal of ".." covers the path as given, not a link's target.
         fs::create_directory_symlink("../own/sub/..", d / "sticky/mine");
         return d / "sticky/mine/sub";
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only this case is passed over; GTEST_SKIP would return from the test and drop the cases
    // after it.
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("[ SKIPPED  ] %s: needs root to give a folder or link to another account (uid 65534)\n", c.name);
      continue;
    }
    VantrelTest::TempDir scratch;
    const fs::path folder = c.setUp(scratch.path());
    // canonical also resolves links above the scratch folder, as the messages name the folders
    // really passed through. A case without `refused` expects the empty string, which below stands
    // for an opened folder.
    const std::string expected = c.refused ? c.refused(folder, fs::canonical(scratch.path())) : std::string();
    const bool existed = fs::exists(fs::symlink_status(folder));
    folderwalk::Refusal why;
    const folderwalk::Fd read = folderwalk::openOwnFolderIfThere(folder, &why);
    EXPECT_EQ(read ? std::string() : folderwalk::folderRefusal(folder, why), expected);
    // To be made where missing: refused alike, and nothing is made.
    folderwalk::MadeFolders made;
    const folderwalk::Fd written = folderwalk::openOwnFolder(folder, &made, &why);
    EXPECT_EQ(written ? std::string() : folderwalk::folderRefusal(folder, why), expected);
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), existed);
    // Empty for the opened cases too: their folders were all in place before the call.
    EXPECT_TRUE(made.empty());
    if (written) {
      // Folders made below it go again.
      EXPECT_TRUE(folderwalk::openOwnFolder(folder / "new/deeper", &made));
      // new and new/deeper, the two that were missing.
      EXPECT_EQ(made.size(), 2u);
      folderwalk::removeMadeFolders(made);
      EXPECT_FALSE(fs::exists(folder / "new"));
    }
  }
}

}  // namespace
