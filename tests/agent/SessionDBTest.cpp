/*
 * Checks SessionDB, a key-value store in an SQLite file, on temporary folders: single keys, names,
 * waiting for a locked file, and the static functions that load or delete a whole folder of
 * stores. A store named s1 lives in s1.db, so a test can open the same file a second time, or
 * through a raw connection, and act as another user of it. ExclusiveWriter does the latter to hold
 * a lock for a short time while a store is being opened.
 */
#include "agent/SessionDB.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "vantrel/db/Statement.h"

namespace {

using Vantrel::SessionDB;
using VantrelTest::TempDir;
namespace fs = std::filesystem;

TEST(SessionDBTest, PutGetRemoveExists) {
  TempDir dir;
  SessionDB store(dir.path().string(), "s1");
  EXPECT_EQ(store.path(), (dir / "s1.db").string());
  EXPECT_TRUE(fs::is_regular_file(dir / "s1.db"));

  EXPECT_FALSE(store.exists("k"));
  EXPECT_EQ(store.get("k"), "");
  store.put("k", "one");
  store.put("k", "two");
  EXPECT_TRUE(store.exists("k"));
  EXPECT_EQ(store.get("k"), "two");
  store.remove("k");
  EXPECT_FALSE(store.exists("k"));
  EXPECT_EQ(store.get("k"), "");
  EXPECT_NO_THROW(store.remove("never-written"));

  // The quotes would end an SQL literal, so this comes back unchanged only if key and value are
  // bound and not pasted into the statement.
  const std::string tricky = "it's \"quoted\"'); DROP TABLE SESSION; --";
  store.put(tricky, tricky);
  EXPECT_EQ(store.get(tricky), tricky);
}

TEST(SessionDBTest, EmptyAndNullValuesAreToldApartFromMissingByExists) {
  TempDir dir;
  SessionDB store(dir.path().string(), "s1");
  store.put("empty", "");
  {
    // A NULL value, as another writer of the file may leave it.
    Vantrel::database raw;
    raw.open(store.path());
    Vantrel::statement insert(raw, "INSERT INTO SESSION (key, value) VALUES (?, NULL)");
    // Parameters count from 0 in this wrapper, whereas SQLite's own numbering starts at 1.
    insert.bind_text(0, "null", true);
    insert.execute();
  }
  for (const char* key : {"empty", "null"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(store.exists(key));
    // get answers "" for an empty value, a NULL and a missing key alike, so callers who care must
    // ask exists.
    EXPECT_EQ(store.get(key), "");
  }
  EXPECT_FALSE(store.exists("missing"));
}

TEST(SessionDBTest, ValuesWithZeroBytesComeBackWhole) {
  TempDir dir;
  SessionDB store(dir.path().string(), "s1");
  // 6 + 1 + 5 bytes. Without the length the string would end at the zero byte and the test would
  // prove nothing.
  const std::string value("before\0after", 12);
  store.put("k", value);
  EXPECT_EQ(store.get("k"), value);
}

// Another connection writing to a store, holding its exclusive lock a while.
class ExclusiveWriter {
 public:
  // The file must already be a store, since the insert needs its SESSION table. When the
  // constructor returns, the lock is held and the row is not yet committed.
  explicit ExclusiveWriter(const std::string& file) {
    other_.open(file);
    run("BEGIN EXCLUSIVE TRANSACTION");
    run("INSERT OR REPLACE INTO SESSION (key, value) VALUES ('other', 'written')");
    // From here on only this thread uses other_, so the connection is never shared.
    releaser_ = std::thread([this] {
      // Well inside the stores' busy limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run("COMMIT");
    });
  }
  // Waits for the commit, so the connection is still open when the thread uses it.
  ~ExclusiveWriter() { releaser_.join(); }

 private:
  void run(const char* sql) {
    Vantrel::statement step(other_, sql);
    step.execute();
  }

  Vantrel::database other_;
  std::thread releaser_;
};

TEST(SessionDBTest, OpeningWaitsForAnotherConnectionsWrite) {
  TempDir dir;
  // The temporary store creates the file and its table and is closed at the end of the statement,
  // before the writer takes its lock.
  const std::string path = SessionDB(dir.path().string(), "s1").path();
  ExclusiveWriter writer(path);
  SessionDB store(dir.path().string(), "s1");
  // The row becomes visible only with the commit, so reading it shows that the store waited
  // instead of failing on the lock.
  EXPECT_EQ(store.get("other"), "written");
}

TEST(SessionDBTest, LoadAllWaitsForBusyStoresAndReportsTheOnesLeftOut) {
  TempDir dir;
  SessionDB(dir.path().string(), "a");
  const std::string busy = SessionDB(dir.path().string(), "b").path();
  const std::string broken = dir.write("broken.db", "this is not an SQLite file, not at all, it is plain text").string();
  VantrelTest::LogCapture capture;
  std::vector<std::string> left_out;
  std::set<std::string> paths;
  {
    ExclusiveWriter writer(busy);
    for (const auto& store : SessionDB::load_all(dir.path().string(), &left_out)) paths.insert(store->path());
  }
  EXPECT_EQ(paths, (std::set<std::string>{(dir / "a.db").string(), busy}));
  EXPECT_EQ(left_out, std::vector<std::string>{broken});
  const auto lines = capture.finish();
  // One line, for the broken file: the busy store was waited for and not logged as a failure.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_EQ(lines[0].text, "Session store " + broken + " left out: file is not a database");
}

TEST(SessionDBTest, ValuesPersistAcrossOpens) {
  TempDir dir;
  // Each temporary closes at the end of its statement, so the value read next has to come from the
  // file.
  SessionDB(dir.path().string(), "s1").put("k", "v");
  EXPECT_EQ(SessionDB(dir.path().string(), "s1").get("k"), "v");
}

TEST(SessionDBTest, NamesThatLeaveTheFolderAreRefused) {
  TempDir dir;
  // Stores are opened in a subfolder, so that "../outside" would land inside the temporary folder,
  // where the last check can see it.
  fs::create_directory(dir / "inner");
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../outside", "inner/s1", "/tmp/abs", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    try {
      SessionDB store((dir / "inner").string(), name);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Invalid session store name: ")) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "inner"));
  EXPECT_FALSE(fs::exists(dir / "outside.db"));
}

TEST(SessionDBTest, LoadAllOpensOnlyStoreFiles) {
  TempDir dir;
  SessionDB(dir.path().string(), "a").put("k", "from a");
  SessionDB(dir.path().string(), "b").put("k", "from b");
  // The extension is matched by case, so this is not a store file, and load_all does not descend
  // into the subfolder below either.
  dir.write("UPPER.DB", "");
  dir.write("notes.txt", "");
  dir.write("broken.db", "this is not an SQLite file, not at all, it is plain text");
  fs::create_directory(dir / "sub");
  SessionDB((dir / "sub").string(), "nested");

  const auto stores = SessionDB::load_all(dir.path().string());
  std::set<std::string> paths;
  for (const auto& store : stores) {
    paths.insert(store->path());
    // The stem of a.db is "a", so each store must return the value written under its own name.
    EXPECT_EQ(store->get("k"), "from " + fs::path(store->path()).stem().string());
  }
  EXPECT_EQ(paths, (std::set<std::string>{(dir / "a.db").string(), (dir / "b.db").string()}));
}

TEST(SessionDBTest, RemoveAllDeletesOnlyStoreFiles) {
  TempDir dir;
  SessionDB(dir.path().string(), "a");
  // This makes a folder whose name ends like a store's. It is expected to be gone afterwards
  // together with its content.
  dir.write("folder.db/inside", "x");
  dir.write("UPPER.DB", "");
  dir.write("notes.txt", "");
  SessionDB::remove_all(dir.path().string());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"UPPER.DB", "notes.txt"}));
}

TEST(SessionDBTest, MissingFolderIsANoOp) {
  TempDir dir;
  const auto missing = (dir / "missing").string();
  EXPECT_TRUE(SessionDB::load_all(missing).empty());
  EXPECT_NO_THROW(SessionDB::remove_all(missing));
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
