/*
 * Creates, opens, deletes and queries file system items, and compares error messages word for
 * word. Most tests use a real temporary folder. Those that need a busy item, or a file system
 * without attributes or birth times, pass in a FakeFileSystem. An item keeps its path after the
 * file is gone, so later calls on it fail with error 2, which is ENOENT.
 */
#include "vantrel/io/FSRefItem.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/fake/FakeFileSystem.h"
#include "tests/support/TempDir.h"

namespace {

using Vantrel::IO::FSRefItem;
using Vantrel::IO::FSRefOpenFailed;
using Vantrel::Platform::FakeFileSystem;
using Vantrel::Platform::ItemKind;
using VantrelTest::TempDir;
namespace fs = std::filesystem;

// Exception comes first because callers have to name it, while Call is deduced from the argument.
// An exception of an unrelated type is not caught and fails the test by itself.
template <typename Exception, typename Call>
std::string message_of(Call call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  // Returned as text, so a call that should have thrown shows up as a mismatch in the caller's
  // comparison.
  return "(no exception)";
}

FakeFileSystem::Item fake_item(ItemKind kind, std::optional<int64_t> birth = std::nullopt) {
  FakeFileSystem::Item item;
  item.kind = kind;
  // Left empty, it describes a file system that reports no birth time.
  item.birth_seconds = birth;
  return item;
}

// Whether the temporary folder's file system keeps user attributes.
bool has_user_attributes(const fs::path& file) {
  // Flags of 0 create the attribute or replace it, so the probe can be repeated. It stays on the
  // file under a name of its own.
  return ::setxattr(file.c_str(), "user.vantrel.probe", "1", 1, 0) == 0;
}

TEST(FSRefItemTest, MissingItemWithMustExistThrowsOpenFailed) {
  TempDir dir;
  const auto path = (dir / "missing").string();
  EXPECT_EQ(message_of<FSRefOpenFailed>([&] { FSRefItem(path, FSRefItem::kMustExist); }),
            "FSPathMakeRef failed for: " + path + ", with: 2");
  // A failed lookup in this mode must not create the item as a side effect.
  EXPECT_FALSE(fs::exists(path));
}

TEST(FSRefItemTest, CreatesMissingItemsByMode) {
  struct Case {
    const char* name;
    int mode;
    fs::file_type type;
  };
  // Only the folder mode gives a folder; the file mode and the mode of 7 both give a regular file.
  // The colon has to stay in the name as it is.
  const Case cases[] = {
      {"folder", FSRefItem::kCreateDirectory, fs::file_type::directory},
      {"file", FSRefItem::kCreateFile, fs::file_type::regular},
      {"other-mode", 7, fs::file_type::regular},
      {"with:colon", FSRefItem::kCreateFile, fs::file_type::regular},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    FSRefItem item(path.string(), c.mode);
    // symlink_status does not follow links, so this is the type of the item itself.
    EXPECT_EQ(fs::symlink_status(path).type(), c.type);
    EXPECT_TRUE(fs::is_empty(path));
  }
  // An existing item is referred to as it is, whatever the mode.
  dir.write("kept", "data");
  FSRefItem kept((dir / "kept").string(), FSRefItem::kCreateDirectory);
  EXPECT_EQ(TempDir::read(dir / "kept"), "data");
}

TEST(FSRefItemTest, MissingParentIsNotCreated) {
  TempDir dir;
  const auto parent = (dir / "no-parent").string();
  // The message names the parent and not the item, since the parent is what could not be found.
  // Only the last part of a path is ever created.
  EXPECT_EQ(message_of<FSRefOpenFailed>([&] { FSRefItem(parent + "/item", FSRefItem::kCreateFile); }),
            "FSPathMakeRef failed for: " + parent + ", with: 2");
  EXPECT_FALSE(fs::exists(parent));
}

TEST(FSRefItemTest, UndecodableNameIsRefusedAndNeverNamesTheParent) {
  TempDir dir;
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this name cannot be converted.
  const std::string name = "bad\xff\xfe";
  for (int mode : {FSRefItem::kCreateFile, FSRefItem::kCreateDirectory}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(message_of<std::logic_error>([&] { FSRefItem((dir / name).string(), mode); }),
              "Unable to convert " + name + "to a UniChar string");
  }
  // The name is refused before anything is created, in either mode.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FSRefItemTest, DeleteRemovesFilesAndEmptyFolders) {
  TempDir dir;
  for (int mode : {FSRefItem::kCreateFile, FSRefItem::kCreateDirectory}) {
    SCOPED_TRACE(mode);
    // Both modes use the same path, so the second round gets a fresh item only because Delete
    // removed the first.
    const auto path = (dir / "item").string();
    FSRefItem item(path, mode);
    item.Delete();
    EXPECT_FALSE(fs::exists(path));
    // The object outlives its file, and a second Delete reports the missing item instead of
    // passing quietly.
    EXPECT_EQ(message_of<std::runtime_error>([&] { item.Delete(); }),
              "FSDeleteObject failed for: " + path + ", with:2");
  }
}

TEST(FSRefItemTest, DeleteOfABusyItemMakesSixAttempts) {
  auto files = std::make_shared<FakeFileSystem>();
  files->add("/d", fake_item(ItemKind::Directory));
  files->add("/d/f", fake_item(ItemKind::File));
  FSRefItem item("/d/f", FSRefItem::kMustExist, files);

  // All six attempts meet a busy item, so Delete gives up and reports EBUSY, and the file stays.
  files->set_busy_removals(6);
  EXPECT_EQ(message_of<std::runtime_error>([&] { item.Delete(); }),
            "FSDeleteObject failed for: /d/f, with:" + std::to_string(EBUSY));
  EXPECT_EQ(files->remove_calls(), 6);
  EXPECT_TRUE(files->has("/d/f"));

  files->set_busy_removals(5);
  item.Delete();
  // Five attempts fail and the sixth succeeds. The counter runs on from the first Delete, so 6 + 6
  // = 12.
  EXPECT_EQ(files->remove_calls(), 12);
  EXPECT_FALSE(files->has("/d/f"));
}

TEST(FSRefItemTest, CreationDateRoundTripsAndModificationDateIsTheFiles) {
  TempDir dir;
  const auto path = dir.write("file", "x");
  if (!has_user_attributes(path)) GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
  FSRefItem item(path.string(), FSRefItem::kMustExist);
  // Covers zero, a date before 1970 and, with 4102444800, one above the signed 32-bit limit of
  // 2147483647, so the value has to be stored with its sign and in more than 32 bits.
  for (int64_t seconds : {int64_t{0}, int64_t{1234567890}, int64_t{-2082844800}, int64_t{4102444800}}) {
    SCOPED_TRACE(seconds);
    Vantrel::FS::SetCreationDate(path.string(), seconds);
    EXPECT_EQ(item.FileCreatedAt(), seconds);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Setting the creation date must leave the modification time alone, so this is compared with
  // what stat reports.
  EXPECT_EQ(item.FileModifiedAt(), st.st_mtime);
}

TEST(FSRefItemTest, CreationDateFallsBackToBirthTime) {
  auto files = std::make_shared<FakeFileSystem>();
  files->add("/f", fake_item(ItemKind::File, 77));
  files->add("/no-birth", fake_item(ItemKind::File));
  // With attributes refused, no creation date can be stored, and FileCreatedAt has only the birth
  // time to go by: 77 for /f.
  files->set_attributes_supported(false);
  EXPECT_EQ(FSRefItem("/f", FSRefItem::kMustExist, files).FileCreatedAt(), 77);
  EXPECT_EQ(message_of<std::runtime_error>([&] { Vantrel::FS::SetCreationDate("/f", 5, *files); }),
            "Failed to set creation date for /f, error " + std::to_string(ENOTSUP));
  // The item is looked up before the attribute is written, so a missing file gives ENOENT and not
  // the ENOTSUP seen above.
  EXPECT_EQ(message_of<std::runtime_error>([&] { Vantrel::FS::SetCreationDate("/missing", 5, *files); }),
            "Failed to obtain FSRef for /missing, error " + std::to_string(ENOENT));
  // With neither an attribute nor a birth time there is no date to return, and the call throws
  // ENODATA instead of making one up.
  EXPECT_EQ(message_of<std::runtime_error>(
                [&] { FSRefItem("/no-birth", FSRefItem::kMustExist, files).FileCreatedAt(); }),
            "FileCreatedAt - FSGetCatalogInfo failed for: /no-birth, with:" + std::to_string(ENODATA));
}

TEST(FSRefItemTest, TypeAndCreatorCodes) {
  TempDir dir;
  const auto plain = dir.write("plain", "");
  const auto typed = dir.write("typed", "");
  // The target has no codes of its own, so the values below can only come from the link itself and
  // not from following it.
  fs::create_symlink(plain, dir / "link");
  FSRefItem link((dir / "link").string(), FSRefItem::kMustExist);
  EXPECT_TRUE(link.IsSymLink());
  EXPECT_EQ(link.TypeCode(), 0x736C6E6Bu);
  EXPECT_EQ(link.CreatorCode(), 0x72686170u);

  FSRefItem plain_item(plain.string(), FSRefItem::kMustExist);
  EXPECT_FALSE(plain_item.IsSymLink());
  // A file without stored codes gives 0 and does not throw.
  EXPECT_EQ(plain_item.TypeCode(), 0u);
  EXPECT_EQ(plain_item.CreatorCode(), 0u);

  if (has_user_attributes(typed)) {
    // Eight bytes are stored, without a terminating zero: four for the type, then four for the
    // creator.
    ASSERT_EQ(::setxattr(typed.c_str(), "user.vantrel.finder_info", "AIFFTVOD", 8, 0), 0);
    FSRefItem typed_item(typed.string(), FSRefItem::kMustExist);
    // The first character is the highest byte: A, I, F, F are 0x41, 0x49, 0x46, 0x46, giving
    // 0x41494646.
    EXPECT_EQ(typed_item.TypeCode(), 0x41494646u);
    EXPECT_EQ(typed_item.CreatorCode(), 0x54564F44u);
    EXPECT_FALSE(typed_item.IsSymLink());
  }

  // From here on the object refers to a missing file, so each query below has to go to the disk
  // and fail; a remembered answer would not throw.
  plain_item.Delete();
  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  // The names must match the start of each error message, which tells which query failed.
  const Case cases[] = {
      {"FileCreatedAt", [&] { plain_item.FileCreatedAt(); }},
      {"FileModifiedAt", [&] { plain_item.FileModifiedAt(); }},
      {"CreatorCode", [&] { plain_item.CreatorCode(); }},
      {"TypeCode", [&] { plain_item.TypeCode(); }},
      {"IsSymLink", [&] { plain_item.IsSymLink(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(message_of<std::runtime_error>(c.call),
              std::string(c.operation) + " - FSGetCatalogInfo failed for: " + plain.string() + ", with:2");
  }
}

}  // namespace
