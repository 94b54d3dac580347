/*
 * Tests a folder cache that counts references per key and, while its byte total is over a limit,
 * deletes unreferenced files, oldest first. add_reference returns the path, or an empty one on a
 * miss; the client then fills a stream from new_item, and commit moves it from "streams" to its
 * key with one reference, which remove_reference gives back. Real temporary folders show modes,
 * links and size limits, RecordingFiles logs or disturbs disk calls, and the fake file system can
 * run out of room. Registry tests cover folder names and the shared limit.
 */
#include "agent/SegmentFilesystemCache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/SegmentCacheRegistry.h"
#include "platform/env/Env.h"
#include "platform/files/FileSystem.h"
#include "platform/files/fake/FakeFileSystem.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Vantrel::Platform::FakeFileSystem;
using Vantrel::Platform::ItemKind;
using Vantrel::SegmentCacheRegistry;
using Vantrel::SegmentFilesystemCache;
using VantrelTest::TempDir;

namespace {

// A file with a chosen last-write time (seconds since the epoch).
void write_file(const fs::path& path, std::size_t size, std::int64_t mtime) {
  fs::create_directories(path.parent_path());
  {
    // The block closes the stream before the time is set, as a later flush would move the
    // last-write time to now.
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
  }
  // The first element is the access time, the second the modification time. A failure of the
  // ASSERT below leaves this helper, not the calling test.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The file system of the tests on real folders.
std::shared_ptr<Vantrel::Platform::FileSystem> host_files() { return Vantrel::Platform::Env::host().file_system(); }

// Acts as a client after a miss. The caller then owns one reference and must release it before the
// file can be evicted.
std::string store(SegmentFilesystemCache& cache, const std::string& key, const std::string& bytes) {
  auto stream = cache.new_item();
  stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return cache.commit(key, stream);
}

// Names of the regular files in a folder, sorted.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    // symlink_status does not follow links, so a link to a regular file is left out, as is the
    // "streams" folder.
    if (fs::is_regular_file(fs::symlink_status(item.path()))) names.insert(item.path().filename().string());
  }
  return names;
}

// The host's file system, recording the calls that change or list folders and
// letting a test step in before a rename or refuse a listing: shows that the
// cache reaches the disk through the environment's seam only.
class RecordingFiles : public Vantrel::Platform::FileSystem {
 public:
  // Runs just before the host's rename, so a file it makes at the target is there when
  // rename_no_replace is called. It may be left empty.
  std::function<void(const std::string& to)> before_rename;
  // A non-zero error number is returned by both listing calls in place of asking the host.
  int list_error = 0;

  // Returns a copy made under the lock, so a caller can walk it while calls are still being
  // recorded.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Compares whole lines, so the verb and the full path must match; paths with an unknown ending
  // need a prefix search over calls().
  bool called(const std::string& call) const {
    const auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }

  // Queries, attributes, copies and create_file are passed on without a record, so calls() cannot
  // show that they were used.
  int item_info(const std::string& path, Vantrel::Platform::ItemInfo& info) override {
    return host_->item_info(path, info);
  }
  int file_size(const std::string& path, std::uint64_t& size) override { return host_->file_size(path, size); }
  int make_directory(const std::string& path, std::uint32_t mode) override {
    // Records the mode asked for, in octal: 0700 on /x becomes "mkdir 700 /x". The process's umask
    // can still narrow what the host makes, so the mode on disk needs a check of its own.
    char octal[16];
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
    record("mkdir " + std::string(octal) + " " + path);
    return host_->make_directory(path, mode);
  }
  int create_file(const std::string& path) override { return host_->create_file(path); }
  std::unique_ptr<Vantrel::Platform::WritableFile> open_new_file(const std::string& path, std::uint32_t mode,
                                                                 int& error) override {
    record("new " + path);
    return host_->open_new_file(path, mode, error);
  }
  int set_mode(const std::string& path, std::uint32_t mode) override {
    record("mode " + path);
    return host_->set_mode(path, mode);
  }
  int remove_item(const std::string& path) override {
    record("remove " + path);
    return host_->remove_item(path);
  }
  int rename_no_replace(const std::string& from, const std::string& to) override {
    // The hook runs after the record and without the mutex, so it may call back into this object.
    record("rename to " + to);
    if (before_rename) before_rename(to);
    return host_->rename_no_replace(from, to);
  }
  int list_directory(const std::string& path, std::vector<std::string>& names) override {
    // Both listing methods record the same text, so a test does not depend on which of them the
    // cache uses.
    record("list " + path);
    return list_error != 0 ? list_error : host_->list_directory(path, names);
  }
  int list_directory_items(const std::string& path, std::vector<Vantrel::Platform::DirectoryItem>& items) override {
    record("list " + path);
    return list_error != 0 ? list_error : host_->list_directory_items(path, items);
  }
  int set_modified_time(const std::string& path, std::int64_t seconds) override {
    record("time " + path);
    return host_->set_modified_time(path, seconds);
  }
  int read_attribute(const std::string& path, const std::string& name, std::string& value) override {
    return host_->read_attribute(path, name, value);
  }
  int write_attribute(const std::string& path, const std::string& name, const std::string& value) override {
    return host_->write_attribute(path, name, value);
  }
  std::unique_ptr<Vantrel::Platform::FileCopier> open_copy(const std::string& source,
                                                           const std::string& destination, int& error) override {
    return host_->open_copy(source, destination, error);
  }

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::shared_ptr<Vantrel::Platform::FileSystem> host_ = Vantrel::Platform::Env::host().file_system();
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A fake file system holding the folder "/c".
std::shared_ptr<FakeFileSystem> fake_files() {
  auto files = std::make_shared<FakeFileSystem>();
  // The caches below are rooted under /c, so it has to exist before they make their own folders.
  FakeFileSystem::Item folder;
  folder.kind = ItemKind::Directory;
  files->add("/c", folder);
  return files;
}

void add_fake(FakeFileSystem& files, const std::string& path, ItemKind kind, std::size_t size = 0,
              std::int64_t mtime = 0) {
  FakeFileSystem::Item item;
  item.kind = kind;
  item.data = std::string(size, 'x');
  item.modified_seconds = mtime;
  files.add(path, item);
}

unsigned mode_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so a stray one also
  // fails a comparison with 0700.
  return st.st_mode & 07777;
}

// The limit of 255 counts bytes, not characters. "streams" is refused because downloads live in
// that folder inside the cache's root, and a leading dot is refused just as hidden files are left
// out of the index. Bytes must form valid UTF-8, so the overlong form of a slash is refused like
// the slash itself.
TEST(SegmentFilesystemCacheTest, KeyRule) {
  struct Case {
    const char* name;
    // The key with a zero byte is built with an explicit length, as a plain literal would end at
    // that byte; "\xFF" "b" is split because b would be read as another hex digit.
    std::string key;
    bool valid;
  } cases[] = {
      {"plain id", "4f2c-a1_b.seg", true},
      {"255 bytes", std::string(255, 'k'), true},
      {"256 bytes", std::string(256, 'k'), false},
      {"empty", "", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"hidden", ".DS_Store", false},
      {"streams folder", "streams", false},
      {"slash", "a/b", false},
      {"escape", "../etc", false},
      {"zero byte", std::string("a\0b", 3), false},
      {"inner dots", "a..b", true},
      {"utf-8", "caf\xC3\xA9-\xF0\x9F\x8E\xB5", true},
      {"stray byte", "a\xFF" "b", false},
      {"cut sequence", "caf\xC3", false},
      {"overlong slash", "a\xC0\xAF" "b", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SegmentFilesystemCache::is_valid_key(c.key), c.valid);
  }
}

// Each byte outside the kept characters becomes one underscore, so the two-byte letter gives two.
// Validity follows the resulting folder name: "../x" turns into the single name ".._x" and passes,
// while "." and ".." come through unchanged and are refused. "streams" is allowed here because an
// environment folder lies in the base, where no downloads are kept.
TEST(SegmentFilesystemCacheTest, SanitiseAndEnvironmentRule) {
  struct Case {
    const char* name;
    std::string environment;
    std::string folder;
    bool valid;
  } cases[] = {
      {"letters digits dot dash", "Prod-2.eu", "Prod-2.eu", true},
      {"space slash colon", "a b/c:d", "a_b_c_d", true},
      {"two-byte character", "caf\xc3\xa9", "caf__", true},
      {"empty would be the base", "", "", false},
      {"streams is a folder of its own", "streams", "streams", true},
      {"dot", ".", ".", false},
      {"dot dot", "..", "..", false},
      {"dot dot slash", "../x", ".._x", true},
      {"zero byte", std::string("a\0b", 3), "a_b", true},
      {"too long", std::string(256, 'e'), std::string(256, 'e'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SegmentCacheRegistry::sanitise_name(c.environment), c.folder);
    EXPECT_EQ(SegmentCacheRegistry::is_valid_environment(c.environment), c.valid);
  }
}

// Files are made with distinct times before the cache opens; references are
// taken under a large limit, then the limit is lowered.
TEST(SegmentFilesystemCacheTest, EvictionTable) {
  struct File {
    std::string key;
    std::size_t size;
    std::int64_t mtime;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> referenced;
    // Traced for the skipped oldest: 30 bytes against 25, a is referenced, so b goes and 20 fits,
    // which saves c. At limit zero the empty file b stays, because the total is already 0 once a
    // has gone.
    std::uint64_t limit;
    std::set<std::string> kept;
    std::uint64_t total;
  } cases[] = {
      {"total equal to the limit evicts nothing",
       {{"a", 10, 1000}, {"b", 10, 2000}, {"c", 10, 3000}}, {}, 30, {"a", "b", "c"}, 30},
      {"one byte over evicts the oldest",
       {{"a", 10, 1000}, {"b", 10, 2000}, {"c", 10, 3000}}, {}, 29, {"b", "c"}, 20},
      {"evicts until within the limit",
       {{"a", 10, 1000}, {"b", 10, 2000}, {"c", 10, 3000}}, {}, 10, {"c"}, 10},
      {"referenced oldest is skipped",
       {{"a", 10, 1000}, {"b", 10, 2000}, {"c", 10, 3000}}, {"a"}, 25, {"a", "c"}, 20},
      {"all referenced stays over the limit",
       {{"a", 10, 1000}, {"b", 10, 2000}}, {"a", "b"}, 5, {"a", "b"}, 20},
      {"limit zero empties the unreferenced",
       {{"a", 10, 1000}, {"b", 0, 2000}}, {}, 0, {"b"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "env";
    for (const File& f : c.files) write_file(root / f.key, f.size, f.mtime);
    // Opening applies the limit too, so a small one here would evict files before their references
    // are taken. The files must exist by now, since the folder is read on opening.
    auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1u << 30);
    for (const std::string& key : c.referenced) EXPECT_EQ(cache->add_reference(key), (root / key).string());
    cache->set_limit(c.limit);
    EXPECT_EQ(files_in(root), c.kept);
    EXPECT_EQ(cache->byte_count(), c.total);
    EXPECT_EQ(cache->entry_count(), c.kept.size());
  }
}

TEST(SegmentFilesystemCacheTest, DroppingTheLastReferenceEvictsAtOnce) {
  TempDir dir;
  auto cache = SegmentFilesystemCache::create(host_files(), (dir / "env").string(), 15);
  store(*cache, "a", std::string(10, 'a'));
  store(*cache, "b", std::string(10, 'b'));  // over the limit, both referenced
  EXPECT_EQ(cache->byte_count(), 20u);
  // b becomes the only candidate, so it goes although a is older; 10 bytes then fit the limit of
  // 15.
  cache->remove_reference("b");
  EXPECT_EQ(files_in(dir / "env"), std::set<std::string>{"a"});
  EXPECT_EQ(cache->byte_count(), 10u);
}

// Entries made by commit and by the last release: the earliest made goes first,
// and taking a reference does not move a file in that order.
TEST(SegmentFilesystemCacheTest, ReleaseOrderDecidesEviction) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
  for (const char* key : {"a", "b", "c"}) store(*cache, key, std::string(10, 'x'));
  // These releases order the files c, a, b. Taking and releasing c again makes that a, b, c, so a
  // limit of 20 removes a and 10 removes b.
  for (const char* key : {"c", "a", "b"}) cache->remove_reference(key);
  ASSERT_FALSE(cache->add_reference("c").empty());
  cache->remove_reference("c");  // back to 0: "c" is now the newest
  cache->set_limit(20);
  EXPECT_EQ(files_in(root), (std::set<std::string>{"b", "c"}));
  cache->set_limit(10);
  EXPECT_EQ(files_in(root), std::set<std::string>{"c"});
}

// Among files of equal time read at start-up, the one listed last goes first.
TEST(SegmentFilesystemCacheTest, EqualTimesAtStartUpEvictTheLastListed) {
  TempDir dir;
  const fs::path root = dir / "env";
  // Made beforehand, so that opening the cache adds no entry to the folder after its order has
  // been read below.
  fs::create_directories(root / "streams");
  for (const char* key : {"k1", "k2", "k3"}) write_file(root / key, 10, 5000);
  std::vector<std::string> listed;
  // The order of a directory listing is unspecified, so it is read here rather than assumed; the
  // folder must not change before the cache lists it.
  for (const auto& item : fs::directory_iterator(root)) {
    if (item.path().filename() != "streams") listed.push_back(item.path().filename().string());
  }
  ASSERT_EQ(listed.size(), 3u);
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 20);
  std::set<std::string> expected(listed.begin(), listed.end() - 1);
  EXPECT_EQ(files_in(root), expected);
}

TEST(SegmentFilesystemCacheTest, TwoMissesOfOneIdEachOwnAReference) {
  TempDir dir;
  const fs::path root = dir / "env";
  // With a limit of 0 a file with content lasts only as long as someone holds a reference.
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 0);
  // Both clients missed and downloaded; the second download is discarded.
  auto first = cache->new_item();
  auto second = cache->new_item();
  *first << "segment";
  *second << "segment";
  EXPECT_EQ(cache->commit("id", first), (root / "id").string());
  // The existing file wins, but this client still gets a reference of its own; without it the
  // first release would delete a file in use.
  EXPECT_EQ(cache->commit("id", second), (root / "id").string());
  EXPECT_TRUE(fs::is_empty(root / "streams"));
  EXPECT_EQ(cache->byte_count(), 7u);

  cache->remove_reference("id");
  EXPECT_TRUE(fs::exists(root / "id")) << "still used by the other client";
  cache->remove_reference("id");
  EXPECT_FALSE(fs::exists(root / "id"));
  EXPECT_EQ(cache->byte_count(), 0u);
}

TEST(SegmentFilesystemCacheTest, CommitOverAnUnindexedFileIndexesIt) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 100);
  write_file(root / "id", 4, 1000);  // put there behind the cache's back
  // The index is filled on opening and by commits, so a file added later is a miss.
  EXPECT_EQ(cache->add_reference("id"), "");
  EXPECT_EQ(store(*cache, "id", "new bytes"), (root / "id").string());
  EXPECT_EQ(VantrelTest::TempDir::read(root / "id"), "xxxx");
  // The file found on disk was kept, so its 4 bytes are counted, not the 9 of the discarded
  // download.
  EXPECT_EQ(cache->byte_count(), 4u);
  cache->set_limit(0);
  EXPECT_TRUE(fs::exists(root / "id")) << "committer holds one reference";
  cache->remove_reference("id");
  EXPECT_FALSE(fs::exists(root / "id"));
}

TEST(SegmentFilesystemCacheTest, RefusedKeysTouchNothing) {
  TempDir dir;
  const fs::path root = dir / "env";
  // The file that "../outside" would reach if the key were joined to the root unchecked.
  write_file(dir / "outside", 3, 1000);
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 100);
  for (const std::string key : {"../outside", "", "..", ".hidden", "streams"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(cache->add_reference(key), "");
    // Releasing a refused key returns quietly, while commit throws and still deletes the download,
    // as the empty "streams" folder below shows.
    cache->remove_reference(key);
    auto stream = cache->new_item();
    *stream << "data";
    EXPECT_THROW(cache->commit(key, stream), std::invalid_argument);
  }
  EXPECT_TRUE(fs::exists(dir / "outside"));
  EXPECT_TRUE(fs::is_empty(root / "streams"));
  EXPECT_EQ(files_in(root), std::set<std::string>{});
  EXPECT_EQ(cache->entry_count(), 0u);
}

// A download that could not be written whole (file size limit as a stand-in
// for a full disk) is deleted and never indexed.
TEST(SegmentFilesystemCacheTest, FailedWriteIsNotCommitted) {
  // 256 KiB overflows the gathering buffer, so the limit of 4096 is hit inside write; 6000 bytes
  // stay buffered, and the failure comes only when commit flushes them.
  struct Case {
    const char* name;
    std::size_t bytes;  // the write fails at once, or only when flushed by commit
  } cases[] = {
      {"write fails", 256 * 1024},
      {"flush fails", 6000},
  };
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1u << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = cache->new_item();
    const std::string bytes(c.bytes, 's');

    // Checked after the block, so the limit is in force for the write and the commit alone.
    bool threw = false;
    {
      VantrelTest::FileSizeLimit full_disk(4096);
      stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      try {
        cache->commit("id", stream);
      } catch (const std::runtime_error&) {
        threw = true;
      }
    }

    EXPECT_TRUE(threw);
    EXPECT_FALSE(fs::exists(root / "id"));
    EXPECT_TRUE(fs::is_empty(root / "streams"));
    EXPECT_EQ(cache->add_reference("id"), "");
    EXPECT_EQ(cache->entry_count(), 0u);
    EXPECT_EQ(cache->byte_count(), 0u);
  }
  // The cache still works afterwards.
  EXPECT_EQ(store(*cache, "id", "whole"), (root / "id").string());
  EXPECT_EQ(TempDir::read(root / "id"), "whole");
}

// Writes are gathered into larger ones: whatever the pieces, the file holds
// every byte in order, across buffer boundaries and past pieces larger than
// the buffer.
TEST(SegmentFilesystemCacheTest, DownloadsWrittenInPiecesArriveWhole) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;  // repeated until `total` bytes are written
    std::size_t total;
    bool by_put = false;  // one character at a time through put()
  } cases[] = {
      {"transfer-sized pieces", {16384}, 5 * 131072 + 100},
      {"odd pieces", {4095, 1, 16383}, 1048576 + 7},
      {"pieces larger than the buffer", {200000, 131072, 131073, 9}, 1048576},
      {"one byte at a time", {1}, 131072 + 3, true},
  };
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1u << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.total, '\0');
    // i * 31 alone repeats after 256 bytes; mixing in i >> 12 changes the pattern every 4096
    // bytes, so that whole blocks put in the wrong place differ too.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 12));
    auto stream = cache->new_item();
    for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
      // The sizes are used in turn and the last piece is cut to fit. The odd pieces add up to
      // 20479 a round: after 51 rounds 4154 bytes remain, written as 4095, 1 and 58.
      const std::size_t n = std::min(c.pieces[k % c.pieces.size()], bytes.size() - at);
      if (c.by_put) {
        stream->put(bytes[at]);
      } else {
        stream->write(bytes.data() + at, static_cast<std::streamsize>(n));
      }
      at += c.by_put ? 1 : n;
    }
    ASSERT_TRUE(stream->good());
    // The position of c in the array gives each case its own key, id-0 to id-3, in the one shared
    // cache.
    const std::string key = std::string("id-") + std::to_string(&c - cases);
    EXPECT_EQ(cache->commit(key, stream), (root / key).string());
    // EXPECT_EQ would print both strings on a mismatch, up to a megabyte each.
    EXPECT_TRUE(TempDir::read(root / key) == bytes) << "the file differs from what was written";
    EXPECT_EQ(fs::file_size(root / key), c.total);
  }
  EXPECT_TRUE(fs::is_empty(root / "streams"));
}

// A refused write still fails the stream while the transfer runs (at most one
// gathered buffer later), so a download to a full disk ends early.
TEST(SegmentFilesystemCacheTest, AFullDiskFailsTheStreamWithinOneBuffer) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1u << 30);
  auto stream = cache->new_item();
  const std::size_t limit = 300 * 1024;
  const std::string piece(16384, 'p');
  std::size_t written = 0;
  bool threw = false;
  {
    VantrelTest::FileSizeLimit full_disk(limit);
    // The second condition ends the loop if the stream never fails; the check on written then
    // reports it.
    while (stream->good() && written < 4 * limit) {
      stream->write(piece.data(), static_cast<std::streamsize>(piece.size()));
      written += piece.size();
    }
    try {
      cache->commit("id", stream);
    } catch (const std::runtime_error&) {
      threw = true;
    }
  }
  // Up to 307200 bytes reach the disk, up to 131072 more may sit in the buffer, and the write that
  // finds out adds 16384: 454656 at most.
  EXPECT_LE(written, limit + 128 * 1024 + piece.size()) << "the failure showed too late";
  EXPECT_TRUE(threw);
  EXPECT_FALSE(fs::exists(root / "id"));
  EXPECT_TRUE(fs::is_empty(root / "streams"));
  EXPECT_EQ(cache->entry_count(), 0u);
}

TEST(SegmentFilesystemCacheTest, ReopenCountsFilesAndClearsLeftoverDownloads) {
  TempDir dir;
  const fs::path root = dir / "env";
  {
    // Both references are still held when this cache goes, and its files stay on disk for the next
    // one.
    auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
    store(*cache, "a", std::string(100, 'a'));
    store(*cache, "b", std::string(50, 'b'));
  }
  write_file(root / "streams" / "0b6c2f9e-dead-4bee-8f00-000000000000", 7, 1000);  // a crash's leftover
  write_file(root / ".DS_Store", 9, 1000);
  // The link points out of the cache folder. Neither it nor the hidden file is counted, so the
  // total is 100 + 50.
  fs::create_symlink(dir.path() / "elsewhere", root / "link");
  write_file(dir / "elsewhere", 11, 1000);

  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
  EXPECT_EQ(cache->entry_count(), 2u);
  EXPECT_EQ(cache->byte_count(), 150u);
  EXPECT_TRUE(fs::is_empty(root / "streams"));
  EXPECT_EQ(cache->add_reference("link"), "");
  // Counts start at 0 after a restart: everything is evictable.
  cache->set_limit(0);
  EXPECT_EQ(files_in(root), std::set<std::string>{".DS_Store"});
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
  EXPECT_EQ(cache->byte_count(), 0u);
}

// The total drops by what was counted, not by the file's size now, and a file
// that vanished leaves the index.
TEST(SegmentFilesystemCacheTest, EvictionSubtractsCountedBytes) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
  store(*cache, "grew", std::string(10, 'g'));
  store(*cache, "gone", std::string(20, 'v'));
  store(*cache, "keep", std::string(30, 'k'));
  for (const char* key : {"grew", "gone", "keep"}) cache->remove_reference(key);
  // The counted size stays 10, whatever the file now holds. Subtracting 500 from a total of 60
  // would wrap the unsigned count round.
  write_file(root / "grew", 500, 1000);  // grows behind the cache's back
  fs::remove(root / "gone");
  EXPECT_EQ(cache->byte_count(), 60u);

  // The releases above set the order: 60 - 10 = 50 is still over 40, 50 - 20 = 30 fits, so keep
  // stays.
  cache->set_limit(40);  // "grew" (10 counted) and "gone" (20 counted) leave
  EXPECT_EQ(files_in(root), std::set<std::string>{"keep"});
  EXPECT_EQ(cache->entry_count(), 1u);
  EXPECT_EQ(cache->byte_count(), 30u);
}

// A referenced file deleted behind the cache's back: a new download replaces
// it with the new size, and a release of a still-missing file drops its bytes.
TEST(SegmentFilesystemCacheTest, VanishedReferencedFile) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
  store(*cache, "re", std::string(10, 'r'));
  store(*cache, "lost", std::string(20, 'l'));
  fs::remove(root / "re");
  fs::remove(root / "lost");
  // The index still knows the file, but a path is handed out only if it exists on disk. This miss
  // takes no reference, so two releases are enough at the end.
  EXPECT_EQ(cache->add_reference("re"), "");
  EXPECT_EQ(store(*cache, "re", std::string(15, 'R')), (root / "re").string());
  // The 10 bytes of re were replaced by 15, and the missing lost still counts its 20 until it is
  // released.
  EXPECT_EQ(cache->byte_count(), 35u);
  cache->remove_reference("lost");
  EXPECT_EQ(cache->byte_count(), 15u);
  EXPECT_EQ(cache->entry_count(), 1u);
  // Both references on "re" (the first client's and the new one's) still hold.
  cache->set_limit(0);
  cache->remove_reference("re");
  EXPECT_TRUE(fs::exists(root / "re"));
  cache->remove_reference("re");
  EXPECT_FALSE(fs::exists(root / "re"));
  EXPECT_EQ(cache->byte_count(), 0u);
}

// Lines made while the cache's lock is held are written once it is released:
// none is lost, and they keep their order.
TEST(SegmentFilesystemCacheTest, LinesMadeUnderTheLockAreLogged) {
  TempDir dir;
  const fs::path root = dir / "env";
  std::vector<VantrelTest::LogLine> lines;
  {
    VantrelTest::LogCapture capture(R"({"Levels":{"segmentLibrary":"DEBUG"}})");
    auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
    store(*cache, "kept", "k");
    store(*cache, "lost", "l");
    store(*cache, "gone", "g");
    EXPECT_EQ(cache->add_reference("kept"), (root / "kept").string());
    cache->remove_reference("lost");
    // lost is released while its file exists, so the loss is noticed only by the eviction of
    // set_limit(0). gone vanishes before its release, so remove_reference reports it. kept has two
    // references and is not touched.
    fs::remove(root / "lost");
    fs::remove(root / "gone");
    cache->remove_reference("gone");
    cache->set_limit(0);
    lines = capture.finish();
  }
  std::vector<std::string> seen;
  for (const auto& line : lines) {
    // rfind with position 0 tests for a prefix; other lines below ERROR are ignored, so the test
    // does not depend on them.
    if (line.level == "ERROR" || line.text.rfind("add_reference file: ", 0) == 0) seen.push_back(line.text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"add_reference file: \"kept\" refcount: 2",
                                            "remove_reference ERROR: \"gone\" not in file system",
                                            "evict_files ERROR: \"lost\" in cache but not in filesystem"}));
}

TEST(SegmentFilesystemCacheTest, FoldersArePrivateAndFilesOwnerOnly) {
  TempDir dir;
  SegmentCacheRegistry registry(host_files(), 1000, {}, {});
  auto cache = registry.get_or_create((dir / "segcache").string(), "prod");
  const fs::path root = dir / "segcache" / "prod";
  EXPECT_EQ(cache->root(), root.string());
  EXPECT_EQ(mode_of(dir / "segcache"), 0700u);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "streams"), 0700u);
  store(*cache, "id", "bytes");
  EXPECT_EQ(mode_of(root / "id"), 0600u);
}

// Each folder the registry and its cache make is owner-only from the moment it
// exists: made as 0700, never made wider and narrowed afterwards.
TEST(SegmentFilesystemCacheTest, FoldersAreNeverWiderThanPrivate) {
  TempDir dir;
  auto files = std::make_shared<RecordingFiles>();
  SegmentCacheRegistry registry(files, 1000, {}, {});
  // Two levels are missing, user and segcache, so the registry has to make the base's parent as
  // well.
  const fs::path base = dir / "user" / "segcache";
  registry.get_or_create(base.string(), "prod");
  // Listed from parent to child, since the comparison below also fixes the order in which folders
  // are made.
  const std::vector<std::string> folders = {(dir / "user").string(), base.string(), (base / "prod").string(),
                                            (base / "prod" / "streams").string()};
  std::vector<std::string> made;
  for (const std::string& call : files->calls()) {
    if (call.rfind("mkdir ", 0) == 0) made.push_back(call);
  }
  std::vector<std::string> expected;
  for (const std::string& folder : folders) expected.push_back("mkdir 700 " + folder);
  EXPECT_EQ(made, expected);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(files->called("mode " + folder));
    EXPECT_EQ(mode_of(folder), 0700u);
  }
}

// Folders deleted behind the cache's back are made again, private, by the
// next download.
TEST(SegmentFilesystemCacheTest, DownloadsMakeRemovedFoldersAgain) {
  struct Case {
    const char* name;
    const char* removed;  // below the cache's parent folder
  } cases[] = {
      {"streams folder", "env/streams"},
      {"cache folder", "env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "env";
    auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
    // For "env" this takes the "streams" folder inside it as well, so the store below has to make
    // two levels again.
    fs::remove_all(dir / c.removed);
    EXPECT_EQ(store(*cache, "id", "bytes"), (root / "id").string());
    EXPECT_EQ(TempDir::read(root / "id"), "bytes");
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(root / "streams"), 0700u);
    EXPECT_TRUE(fs::is_empty(root / "streams"));
  }
}

TEST(SegmentFilesystemCacheTest, RegistrySharesCachesAndTheLimit) {
  TempDir dir;
  std::vector<std::uint64_t> persisted;
  SegmentCacheRegistry registry(host_files(), 1000, [&](std::uint64_t bytes) { persisted.push_back(bytes); }, {});
  const std::string base = (dir / "segcache").string();
  auto a = registry.get_or_create(base, "a b");
  EXPECT_EQ(registry.get_or_create(base, "a/b"), a) << "same sanitised folder";
  auto other = registry.get_or_create(base, "other");
  EXPECT_EQ(a->root(), (dir / "segcache" / "a_b").string());

  store(*a, "x", std::string(10, 'x'));
  store(*other, "y", std::string(10, 'y'));
  a->remove_reference("x");
  other->remove_reference("y");
  // Each cache holds 10 unreferenced bytes, so a limit of 5 has to evict in both.
  registry.set_limit(5);
  EXPECT_EQ(registry.limit(), 5u);
  EXPECT_EQ(persisted, std::vector<std::uint64_t>{5});
  EXPECT_EQ(a->limit(), 5u);
  EXPECT_FALSE(fs::exists(dir / "segcache" / "a_b" / "x"));
  EXPECT_FALSE(fs::exists(dir / "segcache" / "other" / "y"));
  // A cache made later starts with the changed limit, not with the 1000 given to the registry.
  EXPECT_EQ(registry.get_or_create(base, "new")->limit(), 5u);
  // The setting is signed: a larger limit is kept as the largest it holds.
  registry.set_limit(1ULL << 63);
  // 2^63 is one more than INT64_MAX, so it is cut down; cast to the signed type it would be
  // negative.
  EXPECT_EQ(registry.limit(), static_cast<std::uint64_t>(INT64_MAX));
  EXPECT_EQ(persisted.back(), static_cast<std::uint64_t>(INT64_MAX));
}

TEST(SegmentFilesystemCacheTest, RegistryRefusesEmptyAndDotFoldersWithoutTouchingDisk) {
  TempDir dir;
  SegmentCacheRegistry registry(host_files(), 1000, {}, {});
  const std::string base = (dir / "segcache").string();
  // An empty name would make the base itself the cache folder, and ".." its parent.
  for (const char* name : {".", "..", ""}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(registry.get_or_create(base, name), std::invalid_argument);
  }
  EXPECT_FALSE(fs::exists(base));
}

TEST(SegmentFilesystemCacheTest, ClearDropsOnlyUnreferencedEntries) {
  TempDir dir;
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
  store(*cache, "held", std::string(10, 'h'));
  store(*cache, "free", std::string(20, 'f'));
  cache->remove_reference("free");
  // clear forgets entries without deleting files: free leaves the index and the total, but stays
  // on disk. held must stay indexed, or its reference would be lost.
  cache->clear();
  EXPECT_EQ(cache->entry_count(), 1u);
  EXPECT_EQ(cache->byte_count(), 10u);
  EXPECT_EQ(files_in(root), (std::set<std::string>{"free", "held"}));
}

TEST(SegmentFilesystemCacheTest, DestructorDeletesUncommittedDownloads) {
  TempDir dir;
  const fs::path root = dir / "env";
  {
    auto cache = SegmentFilesystemCache::create(host_files(), root.string(), 1000);
    auto stream = cache->new_item();
    *stream << "partial";
    EXPECT_FALSE(fs::is_empty(root / "streams"));
  }
  EXPECT_TRUE(fs::is_empty(root / "streams"));
}

TEST(SegmentFilesystemCacheTest, ReachesTheDiskThroughTheFileSeam) {
  TempDir dir;
  auto files = std::make_shared<RecordingFiles>();
  const fs::path root = dir / "env";
  // old ends up in the index and is evicted later; leftover lies in "streams" and is deleted on
  // opening.
  write_file(root / "old", 3, 1000);
  write_file(root / "streams" / "leftover", 3, 1000);

  auto cache = SegmentFilesystemCache::create(files, root.string(), 100);
  store(*cache, "id", "bytes");
  cache->remove_reference("id");
  cache->set_limit(0);
  cache->clear();
  // The "time" call matters for a restart, when the eviction order is taken from file times. The
  // removal of "id" shows that the limit of 0 also reaches a file once its reference is gone.
  for (const std::string& call : {"list " + root.string(), "remove " + (root / "streams" / "leftover").string(),
                                 "rename to " + (root / "id").string(), "time " + (root / "id").string(),
                                 "remove " + (root / "old").string(), "remove " + (root / "id").string()}) {
    EXPECT_TRUE(files->called(call)) << call;
  }
  // The download's file is made and its mode set through the seam as well.
  for (const std::string& call : {"new " + (root / "streams").string() + "/", "mode " + (root / "streams").string() + "/"}) {
    // Download names are not known to the test, so these calls are matched by their beginning.
    const auto calls = files->calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(call, 0) == 0; }))
        << call;
  }
  EXPECT_EQ(files_in(root), std::set<std::string>{});
  EXPECT_TRUE(fs::is_empty(root / "streams"));
}

// Another writer's file appears at the key while the download is being moved
// in: it is kept, never replaced, and indexed in place of the download.
TEST(SegmentFilesystemCacheTest, ADownloadNeverReplacesAFileThatAppearsAtItsKey) {
  TempDir dir;
  auto files = std::make_shared<RecordingFiles>();
  // The file appears at the moment the rename is called, after any earlier look at the key, so
  // only a rename that refuses to replace can protect it.
  files->before_rename = [](const std::string& to) { std::ofstream(to, std::ios::binary) << "theirs"; };
  const fs::path root = dir / "env";
  auto cache = SegmentFilesystemCache::create(files, root.string(), 100);
  EXPECT_EQ(store(*cache, "id", "downloaded bytes"), (root / "id").string());
  EXPECT_EQ(TempDir::read(root / "id"), "theirs");
  EXPECT_TRUE(fs::is_empty(root / "streams"));
  // "theirs" has 6 bytes; the discarded download had 16.
  EXPECT_EQ(cache->byte_count(), 6u);
  EXPECT_EQ(cache->entry_count(), 1u);
}

TEST(SegmentFilesystemCacheTest, AnUnreadableFolderFailsTheCache) {
  TempDir dir;
  auto files = std::make_shared<RecordingFiles>();
  files->list_error = EACCES;
  try {
    SegmentFilesystemCache::create(files, (dir / "env").string(), 100);
    ADD_FAILURE() << "created";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::error_code(EACCES, std::generic_category()));
  }
}

// Eviction and reference counting on the fake file system: every file and
// folder the cache touches is the fake's, none the host's.
TEST(SegmentFilesystemCacheTest, EvictsAndCountsReferencesOnTheFakeFileSystem) {
  auto files = fake_files();
  add_fake(*files, "/c/env", ItemKind::Directory);
  add_fake(*files, "/c/env/old", ItemKind::File, 10, 1000);
  add_fake(*files, "/c/env/mid", ItemKind::File, 20, 2000);
  add_fake(*files, "/c/env/.hidden", ItemKind::File, 5, 500);
  add_fake(*files, "/c/env/streams", ItemKind::Directory);
  add_fake(*files, "/c/env/streams/leftover", ItemKind::File, 3);

  auto cache = SegmentFilesystemCache::create(files, "/c/env", 100);
  // old and mid make 30 bytes; the hidden file and the leftover are not counted.
  EXPECT_EQ(cache->entry_count(), 2u);
  EXPECT_EQ(cache->byte_count(), 30u);
  EXPECT_FALSE(files->has("/c/env/streams/leftover"));

  EXPECT_EQ(store(*cache, "new", std::string(60, 'n')), "/c/env/new");  // held by the committer
  EXPECT_EQ(files->item("/c/env/new").data, std::string(60, 'n'));
  EXPECT_EQ(files->item("/c/env/new").mode, 0600u);
  // 90 is within the limit of 100, so nothing has gone yet.
  EXPECT_EQ(cache->byte_count(), 90u);
  EXPECT_EQ(cache->add_reference("mid"), "/c/env/mid");

  // Each step continues from the state the one before left, so their order matters. The limit of
  // 50 removes old and leaves 80, over the limit but held by references. Later releases find the
  // total still over 50: mid goes at its last one, leaving 60, and then new, leaving 0.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::set<std::string> left;  // segment files still on the fake disk
    std::uint64_t bytes;
  } steps[] = {
      {"a lower limit evicts the oldest unreferenced file only", [&] { cache->set_limit(50); }, {"mid", "new"}, 80},
      {"a second reference keeps a file", [&] { EXPECT_EQ(cache->add_reference("mid"), "/c/env/mid"); }, {"mid", "new"},
       80},
      {"dropping one of two references evicts nothing", [&] { cache->remove_reference("mid"); }, {"mid", "new"}, 80},
      {"the last reference gone, the file is evicted at once", [&] { cache->remove_reference("mid"); }, {"new"}, 60},
      {"an evicted file has no reference to take", [&] { EXPECT_EQ(cache->add_reference("mid"), ""); }, {"new"}, 60},
      {"the committer's reference gone, the total fits", [&] { cache->remove_reference("new"); }, {}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    std::set<std::string> left;
    for (const char* key : {"old", "mid", "new"}) {
      if (files->has(std::string("/c/env/") + key)) left.insert(key);
    }
    EXPECT_EQ(left, step.left);
    EXPECT_EQ(cache->byte_count(), step.bytes);
    EXPECT_EQ(cache->entry_count(), step.left.size());
  }
  EXPECT_TRUE(files->has("/c/env/.hidden"));
}

// A full disk: the stream fails within one gathered buffer, commit throws and
// deletes the download, nothing is indexed and nothing else is evicted; once
// there is room again downloads are stored as before.
TEST(SegmentFilesystemCacheTest, AFullDiskOnTheFakeFileSystemStoresNothing) {
  // With no room the first full buffer fails, after 0 + 131072 + 16384 = 147456 bytes at the
  // latest, well before the 204800 to be written. The 6000 bytes of the last case fit in the
  // buffer, so the stream stays good and commit's flush is what meets the 4096 bytes of room.
  struct Case {
    const char* name;
    std::uint64_t room;  // bytes the disk still takes
    std::size_t bytes;   // written into the download
    bool stream_fails;   // before commit, or only at commit's flush
  } cases[] = {
      {"no room at all", 0, 200 * 1024, true},
      {"the disk fills while the transfer runs", 300 * 1024, 1024 * 1024, true},
      {"the last gathered bytes do not fit", 4096, 6000, false},
  };
  auto files = fake_files();
  auto cache = SegmentFilesystemCache::create(files, "/c/env", 1000);
  ASSERT_EQ(store(*cache, "kept", std::string(100, 'k')), "/c/env/kept");
  // Unreferenced, so it could be evicted; it must survive all the failures, as its 100 bytes are
  // within the limit of 1000.
  cache->remove_reference("kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = cache->new_item();
    // Set after new_item, so that the download's file is already there when writes begin to fail.
    files->fail_writes_after(c.room);
    const std::string piece(16384, 'p');
    std::size_t written = 0;
    while (stream->good() && written < c.bytes) {
      const std::size_t n = std::min(piece.size(), c.bytes - written);
      stream->write(piece.data(), static_cast<std::streamsize>(n));
      written += n;
    }
    EXPECT_EQ(!stream->good(), c.stream_fails);
    if (c.stream_fails) {
      EXPECT_LE(written, c.room + 128 * 1024 + piece.size()) << "the failure showed too late";
    }
    try {
      cache->commit("id", stream);
      ADD_FAILURE() << "committed";
    } catch (const std::runtime_error& e) {
      // The file's own name follows the folder and is not known, so only the beginning is
      // compared.
      EXPECT_EQ(std::string(e.what()).rfind("SegmentFilesystemCache::commit: unable to write /c/env/streams/", 0), 0u)
          << e.what();
    }
    files->allow_all_writes();
    EXPECT_FALSE(files->has("/c/env/id"));
    std::vector<std::string> downloads;
    // Asks the fake directly; 0 means success, and without that check an empty list could come
    // from a failed listing.
    EXPECT_EQ(files->list_directory("/c/env/streams", downloads), 0);
    EXPECT_TRUE(downloads.empty());
    EXPECT_EQ(cache->add_reference("id"), "");
    EXPECT_EQ(cache->entry_count(), 1u);
    EXPECT_EQ(cache->byte_count(), 100u);
    EXPECT_TRUE(files->has("/c/env/kept"));
  }
  EXPECT_EQ(store(*cache, "id", "whole"), "/c/env/id");
  EXPECT_EQ(files->item("/c/env/id").data, "whole");
}

// The registry makes its folders on the file system it was given, private.
TEST(SegmentFilesystemCacheTest, RegistryMakesItsFoldersOnItsFileSystem) {
  auto files = fake_files();
  SegmentCacheRegistry registry(files, 1000, {}, {});
  auto cache = registry.get_or_create("/c/user/segcache", "prod");
  EXPECT_EQ(cache->root(), "/c/user/segcache/prod");
  for (const char* folder : {"/c/user", "/c/user/segcache", "/c/user/segcache/prod", "/c/user/segcache/prod/streams"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(files->item(folder).kind, ItemKind::Directory);
    EXPECT_EQ(files->item(folder).mode, 0700u);
  }
  EXPECT_EQ(store(*cache, "id", "bytes"), "/c/user/segcache/prod/id");
  // A base whose folder above is missing: nothing is made beyond one level up.
  try {
    // The registry makes the base's parent, here /c/none/deeper, but not the level above. As
    // /c/none is missing, that one call fails with ENOENT, and path1 names the folder that could
    // not be made.
    registry.get_or_create("/c/none/deeper/segcache", "prod");
    ADD_FAILURE() << "created";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
    EXPECT_EQ(e.path1(), fs::path("/c/none/deeper"));
    EXPECT_NE(std::string(e.what()).find("cannot create directory"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(files->has("/c/none"));
}

}  // namespace
