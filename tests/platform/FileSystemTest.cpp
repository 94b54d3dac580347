// The file-system contract, held by the host's implementation on real files
// and by the fake alike.
#include "platform/files/FileSystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/fake/FakeFileSystem.h"
#include "platform/files/linux/LinuxFileSystem.h"
#include "tests/support/TempDir.h"

namespace {

using Vantrel::Platform::FakeFileSystem;
using Vantrel::Platform::FileSystem;
using Vantrel::Platform::ItemInfo;
using Vantrel::Platform::ItemKind;
using VantrelTest::TempDir;
namespace fs = std::filesystem;

// One implementation under test with an empty folder to work in.
struct Subject {
  const char* name;
  std::shared_ptr<FileSystem> files;
  std::string root;
  // Each implementation brings its own way to make links and read mode bits, which these tests do
  // not ask of the interface. The link comes first and the target second, the reverse of
  // std::filesystem::create_symlink.
  std::function<void(const std::string& link, const std::string& target)> make_link;
  std::function<uint32_t(const std::string& path)> mode_of;
};

// The host works in the real folder, so the TempDir must outlive the subjects. Every call makes a
// new fake holding only the folder /t, so both start out empty.
std::vector<Subject> subjects(const TempDir& dir) {
  auto fake = std::make_shared<FakeFileSystem>();
  FakeFileSystem::Item folder;
  folder.kind = ItemKind::Directory;
  fake->add("/t", folder);
  return {
      {"host", Vantrel::Platform::make_linux_file_system(), dir.path().string(),
       [](const std::string& link, const std::string& target) { fs::create_symlink(target, link); },
       [](const std::string& path) {
         // lstat describes a link itself rather than its target. The mask drops the file type
         // bits, so a regular file's 0100600 comes back as 0600. A failure is reported with EXPECT
         // because ASSERT cannot be used in a function that returns a value.
         struct stat st {};
         EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
         return static_cast<uint32_t>(st.st_mode & 07777);
       }},
      {"fake", fake, "/t",
       [fake](const std::string& link, const std::string&) {
         // The fake's link does not record the target, so a test run on both subjects can only
         // rely on the link itself.
         FakeFileSystem::Item item;
         item.kind = ItemKind::SymbolicLink;
         fake->add(link, item);
       },
       [fake](const std::string& path) { return fake->item(path).mode; }},
  };
}

// A new empty file with a given modification time, through the seam.
void make_file(FileSystem& files, const std::string& path, int64_t seconds) {
  // A failed ASSERT leaves only this helper: the calling test carries on with the failure
  // recorded.
  ASSERT_EQ(files.create_file(path), 0) << path;
  // The time serves as a mark. Empty files look alike, and a chosen time tells later which of them
  // is at a name.
  ASSERT_EQ(files.set_modified_time(path, seconds), 0) << path;
}

// The item's kind and time, or ENOENT's answer as a missing item.
struct Seen {
  bool exists = false;
  ItemKind kind = ItemKind::Other;
  int64_t modified = 0;
  bool operator==(const Seen&) const = default;
};

Seen seen(FileSystem& files, const std::string& path) {
  ItemInfo info;
  // Every error, not only ENOENT, gives the default value, so two items that cannot be read
  // compare equal.
  if (files.item_info(path, info) != 0) return {};
  return {true, info.kind, info.modified_seconds};
}

TEST(FileSystemTest, RenameNoReplaceNeverReplaces) {
  enum class At { Nothing, File, DanglingLink, NoFolder };
  struct Case {
    const char* name;
    bool source;  // whether there is anything to move
    At at;
    int error;
  };
  const Case cases[] = {
      {"free name", true, At::Nothing, 0},
      {"a file there", true, At::File, EEXIST},
      {"a dangling link there", true, At::DanglingLink, EEXIST},
      {"no folder for the name", true, At::NoFolder, ENOENT},
      {"no source", false, At::Nothing, ENOENT},
  };
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      // The position of the case in the table names its folder, "0" to "4", so nothing left by one
      // case can disturb the next.
      const std::string folder = s.root + "/" + std::to_string(&c - cases);
      ASSERT_EQ(s.files->make_directory(folder, 0700), 0);
      const std::string from = folder + "/from";
      std::string to = folder + "/to";
      // The source is marked 1000 and a file in its way 2000, so a replaced destination would show
      // by its time.
      if (c.source) make_file(*s.files, from, 1000);
      if (c.at == At::File) make_file(*s.files, to, 2000);
      if (c.at == At::DanglingLink) s.make_link(to, folder + "/nowhere");
      // The folder "missing" is never made, so the rename must report it rather than create it.
      if (c.at == At::NoFolder) to = folder + "/missing/to";
      // Taken after the setup and just before the call. Where nothing is at the name this is the
      // default value, and comparing with it later also proves that nothing was created.
      const Seen before = seen(*s.files, to);

      EXPECT_EQ(s.files->rename_no_replace(from, to), c.error);
      if (c.error == 0) {
        // The time 1000 has to travel with the file, which shows that the item was moved and not
        // made anew.
        EXPECT_EQ(seen(*s.files, to), (Seen{true, ItemKind::File, 1000}));
        EXPECT_FALSE(seen(*s.files, from).exists);
      } else {
        EXPECT_EQ(seen(*s.files, to), before);
        // A refused rename must leave the source where it was; in the case without one it must
        // still be missing.
        EXPECT_EQ(seen(*s.files, from).exists, c.source);
      }
    }
  }
}

TEST(FileSystemTest, ListingAFolder) {
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    SCOPED_TRACE(s.name);
    make_file(*s.files, s.root + "/file", 1000);
    ASSERT_EQ(s.files->make_directory(s.root + "/folder", 0700), 0);
    make_file(*s.files, s.root + "/folder/inner", 1000);
    s.make_link(s.root + "/link", s.root + "/nowhere");

    // The entry put in beforehand has to be gone afterwards: a listing replaces what the vector
    // held and does not add to it.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(s.files->list_directory(s.root, names), 0);
    // The order of a directory's entries is not fixed, so they are sorted before comparing.
    std::sort(names.begin(), names.end());
    // "inner" is not among them, so the listing stays in one folder, while a link is listed even
    // though its target does not exist.
    EXPECT_EQ(names, (std::vector<std::string>{"file", "folder", "link"}));
    EXPECT_EQ(s.files->list_directory(s.root + "/missing", names), ENOENT);
    EXPECT_EQ(s.files->list_directory(s.root + "/file", names), ENOTDIR);

    // With each item's info, as item_info gives it.
    std::vector<Vantrel::Platform::DirectoryItem> items(1);
    // The vector starts with one blank item, which must not survive: four items would fail the
    // size check below.
    EXPECT_EQ(s.files->list_directory_items(s.root, items), 0);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // This guards the loop that follows, which uses the same index in a table of three entries.
    ASSERT_EQ(items.size(), 3u);
    const std::pair<const char*, ItemKind> expected[] = {
        {"file", ItemKind::File}, {"folder", ItemKind::Directory}, {"link", ItemKind::SymbolicLink}};
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].name, expected[i].first);
      EXPECT_EQ(items[i].error, 0);
      EXPECT_EQ(items[i].info.kind, expected[i].second);
      // The time from the listing is compared with a separate lookup of the same item, so the two
      // calls cannot drift apart.
      EXPECT_EQ(seen(*s.files, s.root + "/" + items[i].name).modified, items[i].info.modified_seconds);
    }
    EXPECT_EQ(s.files->list_directory_items(s.root + "/missing", items), ENOENT);
    EXPECT_EQ(s.files->list_directory_items(s.root + "/file", items), ENOTDIR);
  }
}

TEST(FileSystemTest, TimesAndRemovalsKeepToTheItemItself) {
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    SCOPED_TRACE(s.name);
    make_file(*s.files, s.root + "/target", 1000);
    s.make_link(s.root + "/link", s.root + "/target");
    // The stamp must land on the link and not pass through it: the link reads 5000 while the
    // target keeps its 1000.
    EXPECT_EQ(s.files->set_modified_time(s.root + "/link", 5000), 0);
    EXPECT_EQ(seen(*s.files, s.root + "/link"), (Seen{true, ItemKind::SymbolicLink, 5000}));
    EXPECT_EQ(seen(*s.files, s.root + "/target").modified, 1000);
    EXPECT_EQ(s.files->set_modified_time(s.root + "/missing", 5000), ENOENT);

    ASSERT_EQ(s.files->make_directory(s.root + "/folder", 0700), 0);
    make_file(*s.files, s.root + "/folder/inner", 1000);
    // Removal is not recursive. A folder with something in it is refused, and goes only once its
    // content has been removed.
    EXPECT_EQ(s.files->remove_item(s.root + "/folder"), ENOTEMPTY);
    EXPECT_EQ(s.files->remove_item(s.root + "/folder/inner"), 0);
    EXPECT_EQ(s.files->remove_item(s.root + "/folder"), 0);
  }
}

// The destination changes only when the copy finishes; a copy dropped before
// that leaves it, and nothing else, behind.
TEST(FileSystemTest, ACopyReachesItsDestinationOnlyWhenFinished) {
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    for (const bool finish : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (finish ? ": finished" : ": dropped"));
      const std::string folder = s.root + (finish ? "/finished" : "/dropped");
      ASSERT_EQ(s.files->make_directory(folder, 0700), 0);
      make_file(*s.files, folder + "/source", 1000);
      make_file(*s.files, folder + "/destination", 2000);
      // Starting from -1 shows that the call itself reported success by writing 0.
      int error = -1;
      auto copier = s.files->open_copy(folder + "/source", folder + "/destination", error);
      ASSERT_NE(copier, nullptr);
      EXPECT_EQ(error, 0);
      EXPECT_EQ(copier->copy_chunk(1 << 20), 0);  // an empty source
      // The whole source has been read by now, yet the destination still has its old time, so the
      // copy is being held somewhere else.
      EXPECT_EQ(seen(*s.files, folder + "/destination").modified, 2000);
      if (finish) {
        EXPECT_EQ(copier->finish(), 0);
      }
      // Letting go of the copier is what abandons an unfinished copy, so it has to happen before
      // the folder is examined.
      copier.reset();
      // Dropped, the time is still 2000 and both sides are true; finished, it is something else
      // and both are false.
      EXPECT_EQ(seen(*s.files, folder + "/destination").modified == 2000, !finish);
      std::vector<std::string> names;
      EXPECT_EQ(s.files->list_directory(folder, names), 0);
      // Only the source and the destination may remain. A working file left behind would make
      // three.
      EXPECT_EQ(names.size(), 2u);
    }
  }
}

// A new file is always made, never opened: whatever is at the name stays.
TEST(FileSystemTest, NewFilesAreMadeNeverOpened) {
  enum class At { Nothing, File, DanglingLink, NoFolder };
  struct Case {
    const char* name;
    At at;
    int error;
  };
  const Case cases[] = {
      {"free name", At::Nothing, 0},
      {"a file there", At::File, EEXIST},
      {"a dangling link there", At::DanglingLink, EEXIST},
      {"no folder for the name", At::NoFolder, ENOENT},
  };
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      const std::string folder = s.root + "/" + std::to_string(&c - cases);
      ASSERT_EQ(s.files->make_directory(folder, 0700), 0);
      std::string path = folder + "/new";
      if (c.at == At::File) make_file(*s.files, path, 2000);
      if (c.at == At::DanglingLink) s.make_link(path, folder + "/nowhere");
      if (c.at == At::NoFolder) path = folder + "/missing/new";
      const Seen before = seen(*s.files, path);

      int error = -1;
      auto file = s.files->open_new_file(path, 0600, error);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(file == nullptr, c.error != 0);
      if (!file) {
        // After a refusal the name must be as it was: an existing file keeps its time, a link is
        // still a link, and a missing path was not created.
        EXPECT_EQ(seen(*s.files, path), before);
        continue;
      }
      EXPECT_EQ(s.mode_of(path), 0600u);
      EXPECT_EQ(file->write("abc", 3), 0);
      EXPECT_EQ(file->write("defg", 4), 0);
      EXPECT_EQ(file->sync(), 0);
      EXPECT_EQ(file->close(), 0);
      // A closed file answers for itself, because its old descriptor number may already belong to
      // something else.
      EXPECT_EQ(file->write("h", 1), EBADF);
      EXPECT_EQ(file->close(), EBADF);
      uint64_t size = 0;
      EXPECT_EQ(s.files->file_size(path, size), 0);
      // The two writes add up, 3 + 4 = 7, and the one refused after closing adds nothing.
      EXPECT_EQ(size, 7u);
    }
  }
}

TEST(FileSystemTest, SetModeSetsTheBitsExactly) {
  TempDir dir;
  for (const Subject& s : subjects(dir)) {
    SCOPED_TRACE(s.name);
    make_file(*s.files, s.root + "/file", 1000);
    // The folder starts at 0755, so the later 0700 is a real change that has to clear bits.
    ASSERT_EQ(s.files->make_directory(s.root + "/folder", 0755), 0);
    // Going from 0600 to 0644 has to add the read bits for group and others. Unlike the mode given
    // when a file is created, this one is not subject to the umask.
    for (const uint32_t mode : {0600u, 0644u}) {
      EXPECT_EQ(s.files->set_mode(s.root + "/file", mode), 0);
      EXPECT_EQ(s.mode_of(s.root + "/file"), mode);
    }
    EXPECT_EQ(s.files->set_mode(s.root + "/folder", 0700), 0);
    EXPECT_EQ(s.mode_of(s.root + "/folder"), 0700u);
    EXPECT_EQ(s.files->set_mode(s.root + "/missing", 0600), ENOENT);
  }
}

// The fake's full disk: what fits is written, then every write answers ENOSPC
// until the test makes room again.
TEST(FileSystemTest, TheFakeFillsUpWhenTold) {
  FakeFileSystem files;
  FakeFileSystem::Item folder;
  folder.kind = ItemKind::Directory;
  files.add("/t", folder);
  int error = -1;
  auto first = files.open_new_file("/t/a", 0600, error);
  auto second = files.open_new_file("/t/b", 0600, error);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The 5 bytes are shared by all open files. "abc" takes 3 and leaves 2, so "defg" is cut to "de"
  // and fails, and the next write finds no room at all.
  files.fail_writes_after(5);
  EXPECT_EQ(first->write("abc", 3), 0);
  EXPECT_EQ(second->write("defg", 4), ENOSPC);
  EXPECT_EQ(first->write("x", 1), ENOSPC);
  EXPECT_EQ(files.item("/t/a").data, "abc");
  EXPECT_EQ(files.item("/t/b").data, "de");
  files.allow_all_writes();
  // The same open file goes on working after its failure and continues behind "abc"; the "x"
  // refused earlier left no trace.
  EXPECT_EQ(first->write("x", 1), 0);
  EXPECT_EQ(files.item("/t/a").data, "abcx");
}

// Where the file system cannot rename without replacing, a file is linked to
// its new name, which refuses an existing one just the same.
TEST(FileSystemTest, RenameByLinkNeverReplacesEither) {
  TempDir dir;
  const auto from = dir.write("from", "moved");
  const auto taken = dir.write("taken", "kept");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Hard links to directories are not allowed, so a folder cannot be moved in this way and is
  // answered with EINVAL.
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    fs::path from;
    fs::path to;
    int error;
  };
  // The successful case has to come last because it uses up the source, which two of the refusals
  // before it need in place.
  const Case cases[] = {
      {"a file there", from, taken, EEXIST},
      {"a dangling link there", from, dir / "dangling", EEXIST},
      {"a folder to move", dir / "folder", dir / "moved-folder", EINVAL},
      {"free name", from, dir / "to", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vantrel::Platform::rename_by_link(c.from.string(), c.to.string()), c.error);
  }
  EXPECT_EQ(TempDir::read(dir / "to"), "moved");
  // The old name has to go as well, or the file would be left with two names.
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(TempDir::read(taken), "kept");
  // is_symlink looks at the link itself, whereas exists would follow it to the missing target and
  // answer false.
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

}  // namespace
