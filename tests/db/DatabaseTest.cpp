/*
 * Exercises the SQLite wrappers on real database files in temporary folders: opening, binding and
 * reading values, moved statements, waiting for locks, and transactions. The fixture opens a
 * connection and creates the one-column table t, and each test works through that connection. Lock
 * tests open a second connection to the same file and hold a lock on it, briefly or past the busy
 * limit. What a transaction left behind is judged by counting the rows of t afterwards.
 */
#include "vantrel/db/Database.h"

#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "vantrel/db/Statement.h"
#include "vantrel/db/Transaction.h"

namespace {

using Vantrel::database;
using Vantrel::database_error;
using Vantrel::statement;
using Vantrel::transaction;
using VantrelTest::TempDir;

// Thrown as a std::logic_error, not a database_error, since it reports wrong use of the object.
constexpr const char* kMovedText = "Attempting to re-use a sqlite statement that was destroyed by a move";

// The statement is destroyed on return, so it leaves no unfinished read that would keep a lock.
void run(database& db, const std::string& sql) {
  statement s(db, sql);
  s.execute();
}

// execute() already stands on the first result row, so the column can be read without a step().
int64_t count_rows(database& db) {
  statement s(db, "SELECT COUNT(*) FROM t");
  s.execute();
  return s.column_int64(0);
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(file());
    // The column has no declared type, so SQLite stores each value with the type it was bound as.
    // The NULL, text and blob tests depend on that.
    run(db, "CREATE TABLE t (v)");
  }
  std::string file() const { return (dir / "test.db").string(); }

  // Declared before db so that it is destroyed after it: the connection closes before the folder
  // goes.
  TempDir dir;
  database db;
};

TEST(DatabaseOpenTest, MissingFolderFailsAndLeavesItClosed) {
  TempDir dir;
  database db;
  try {
    // SQLite creates a missing file but not a missing folder.
    db.open((dir / "missing" / "x.db").string());
    FAIL() << "open succeeded";
  } catch (const database_error& e) {
    EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    EXPECT_STREQ(e.what(), "unable to open database file");
  }
  EXPECT_FALSE(db.is_open());
  // A failed open must leave the object fit for another try.
  EXPECT_NO_THROW(db.open((dir / "x.db").string()));
}

TEST_F(DatabaseTest, SecondOpenIsRefusedAndKeepsTheConnection) {
  try {
    db.open(file());
    FAIL() << "second open succeeded";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "This database is already open");
  }
  // The refused call must not have closed or replaced the connection that was already there.
  EXPECT_NO_THROW(run(db, "INSERT INTO t VALUES (1)"));
}

TEST_F(DatabaseTest, BadSqlThrowsFromTheConstructor) {
  // The SQL is compiled in the constructor, so the error shows without any execute.
  EXPECT_THROW(statement(db, "SELEKT nothing"), database_error);
}

// Indexes count from zero here, while SQLite's own bind functions count from one.
TEST_F(DatabaseTest, BindIndexZeroFillsTheFirstParameter) {
  statement insert(db, "INSERT INTO t VALUES (?)");
  insert.bind_text(0, "first", true);
  insert.execute();
  statement query(db, "SELECT v FROM t");
  query.execute();
  EXPECT_EQ(query.column_text(0), "first");
}

TEST_F(DatabaseTest, NullEmptyTextAndEmptyBlobAreToldApart) {
  // Values go in as bound parameters only.
  {
    statement insert(db, "INSERT INTO t VALUES (?)");
    insert.execute();  // unbound parameter: NULL
  }
  {
    statement insert(db, "INSERT INTO t VALUES (?)");
    insert.bind_text(0, "", true);
    insert.execute();
  }
  {
    statement insert(db, "INSERT INTO t VALUES (?)");
    // The pointer is not null although the length is 0; SQLite would store a null pointer as NULL
    // instead of an empty blob.
    insert.bind_blob(0, "", 0, true);
    insert.execute();
  }
  {
    const std::vector<uint8_t> bytes = {0, 1, 2, 0};
    statement insert(db, "INSERT INTO t VALUES (?)");
    insert.bind_blob(0, bytes.data(), static_cast<int>(bytes.size()), true);
    insert.execute();
  }
  // rowid order is the order of insertion, so the rows come as NULL, empty text, empty blob,
  // bytes.
  statement query(db, "SELECT v FROM t ORDER BY rowid");
  query.execute();  // NULL
  EXPECT_THROW(query.column_text(0), database_error);
  EXPECT_THROW(query.column_blob(0), database_error);
  ASSERT_TRUE(query.step());  // empty text
  EXPECT_EQ(query.column_text(0), "");
  ASSERT_TRUE(query.step());  // empty blob
  EXPECT_EQ(query.column_blob(0), std::vector<uint8_t>{});
  // SQLite itself returns a null pointer for an empty blob, so the wrapper has to supply another
  // one to keep it apart from NULL.
  EXPECT_NE(query.column_blob_ptr(0), nullptr);
  ASSERT_TRUE(query.step());  // blob with zero bytes inside
  EXPECT_EQ(query.column_blob(0), (std::vector<uint8_t>{0, 1, 2, 0}));
  // step() returns true at the end of the rows as well; false stands for a busy database. A true
  // result therefore does not prove that there is a row to read.
  ASSERT_TRUE(query.step());  // done: no current row
  EXPECT_THROW(query.column_text(0), database_error);
  EXPECT_THROW(query.column_blob(0), database_error);
}

TEST_F(DatabaseTest, TextWithZeroBytesComesBackWhole) {
  // The length of 4 keeps both the inner and the final zero byte, where reading as a C string
  // would stop after "a".
  const std::string value("a\0b\0", 4);
  statement insert(db, "INSERT INTO t VALUES (?)");
  insert.bind_text(0, value, true);
  insert.execute();
  statement query(db, "SELECT v FROM t");
  query.execute();
  EXPECT_EQ(query.column_text(0), value);
}

TEST(DatabaseOpenTest, NamesStartingWithFileAreFileNames) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The name must begin with "file:" to test anything, so it has to be relative, and the working
  // directory moves into the temporary folder. It belongs to the whole process and is set back
  // below.
  std::filesystem::current_path(dir.path());
  const std::string name = "file:x.db?mode=memory";
  {
    database db;
    db.open(name);
    run(db, "CREATE TABLE t (v)");
    run(db, "INSERT INTO t VALUES (1)");
  }
  std::filesystem::current_path(previous);
  // Read as a URI, the name would ask for a database in memory and leave no file on disk.
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / name));
  database again;
  // The full path no longer starts with "file:", so this open finds the file by its literal name.
  again.open((dir / name).string());
  EXPECT_EQ(count_rows(again), 1);
}

TEST_F(DatabaseTest, NumbersRoundTrip) {
  statement insert(db, "INSERT INTO t VALUES (?), (?), (?)");
  insert.bind_int(0, -7);
  // 2^40 does not fit in 32 bits, so a narrowing anywhere on the way would show.
  insert.bind_int64(1, int64_t{1} << 40);
  // 0.25 is exact in binary, which allows the plain equality check below.
  insert.bind_double(2, 0.25);
  insert.execute();
  statement query(db, "SELECT v FROM t ORDER BY rowid");
  query.execute();
  EXPECT_EQ(query.column_int(0), -7);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int64(0), int64_t{1} << 40);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_double(0), 0.25);
}

TEST_F(DatabaseTest, MovedFromStatementRefusesEveryUse) {
  statement source(db, "SELECT v FROM t WHERE v = ?");
  statement target(std::move(source));
  // The prepared statement now belongs to the target, which must work as before.
  EXPECT_NO_THROW(target.bind_text(0, "x", true));
  auto expect_moved = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), kMovedText);
    }
  };
  expect_moved([&] { source.execute(); });
  expect_moved([&] { source.step(); });
  expect_moved([&] { source.bind_text(0, "x", true); });
  expect_moved([&] { source.bind_int(0, 1); });
  expect_moved([&] { source.column_text(0); });
  expect_moved([&] { source.column_int(0); });
  expect_moved([&] { source.reset(); });
  // Unlike the other calls, finalize must tolerate a statement that has nothing left to release.
  source.finalize();  // does nothing
}

// A second connection on the same file that holds the write lock.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::string& file) {
    other_.open(file);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // Other connections can still read.
    run(other_, "BEGIN IMMEDIATE TRANSACTION");
  }
  ~WriteLockHolder() { run(other_, "ROLLBACK"); }

 private:
  database other_;
};

TEST_F(DatabaseTest, BusyStepsAreBoundedAndExecuteGivesUp) {
  WriteLockHolder lock(file());
  statement insert(db, "INSERT INTO t VALUES (1)");
  EXPECT_FALSE(insert.step());
  // One try, none and a negative count must all come back with false rather than loop.
  EXPECT_FALSE(insert.step_with_retries(1));
  EXPECT_FALSE(insert.step_with_retries(0));
  EXPECT_FALSE(insert.step_with_retries(-3));

  // The limit is kept short because execute() waits until it runs out before it throws.
  db.set_busy_limit(std::chrono::milliseconds(100));
  try {
    insert.execute();
    FAIL() << "execute succeeded on a locked database";
  } catch (const database_error& e) {
    EXPECT_EQ(e.code(), SQLITE_BUSY);
    EXPECT_STREQ(e.what(), "database is locked");
  }
}

TEST_F(DatabaseTest, TransactionCommitsOnNormalExit) {
  {
    transaction guard(db);
    run(db, "INSERT INTO t VALUES (1)");
  }
  // Another connection sees only committed rows, so the count of 1 proves that the guard committed
  // when its scope ended.
  database other;
  other.open(file());
  EXPECT_EQ(count_rows(other), 1);
}

TEST_F(DatabaseTest, TransactionLeftByAnExceptionRollsBack) {
  run(db, "INSERT INTO t VALUES (1)");
  try {
    transaction guard(db);
    run(db, "INSERT INTO t VALUES (2)");
    // The guard is destroyed while this exception is in flight. It must roll back without putting
    // an exception of its own in its place.
    throw std::runtime_error("half-done");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "half-done");
  }
  EXPECT_EQ(count_rows(db), 1);
  // The connection is out of the transaction: a new one begins.
  EXPECT_NO_THROW(transaction again(db));
}

// Another connection on the file holding a lock until release() (or the end).
class LockHolder {
 public:
  // kExclusive also keeps readers out, kWrite only stops other writers, and kRead lets a writer
  // begin but not commit.
  enum Kind { kExclusive, kWrite, kRead };

  LockHolder(const std::string& file, Kind kind) {
    other_.open(file);
    if (kind == kRead) {
      // An unfinished read keeps its shared lock.
      read_.emplace(other_, "SELECT v FROM t");
      // This needs at least one row in t: with no row the read would be finished at once and hold
      // no lock.
      read_->execute();
      return;
    }
    run(other_, kind == kExclusive ? "BEGIN EXCLUSIVE TRANSACTION" : "BEGIN IMMEDIATE TRANSACTION");
    // This row is committed by release(), so a test that counts rows must allow for it.
    run(other_, "INSERT INTO t VALUES (0)");
    in_transaction_ = true;
  }
  ~LockHolder() { release(); }

  // May run twice, first from a test's thread and then from the destructor; the second call finds
  // no statement and no transaction and does nothing.
  void release() {
    // Destroying the statement ends the read and with it the shared lock.
    read_.reset();
    if (in_transaction_) run(other_, "COMMIT");
    in_transaction_ = false;
  }

 private:
  database other_;
  std::optional<statement> read_;
  bool in_transaction_ = false;
};

TEST_F(DatabaseTest, WorkWaitsForALockHeldAWhile) {
  // Gives the reader in the last case a row to stand on; the DELETE in the loop spares it.
  run(db, "INSERT INTO t VALUES (1)");
  struct Case {
    const char* name;
    LockHolder::Kind lock;
    std::function<void(database&)> work;
  };
  const std::vector<Case> cases = {
      // A fresh connection reads the schema while compiling its first statement.
      {"first statement of a new connection", LockHolder::kExclusive,
       [this](database&) {
         database fresh;
         fresh.open(file());
         run(fresh, "INSERT INTO t VALUES (2)");
       }},
      {"execute", LockHolder::kWrite, [](database& target) { run(target, "INSERT INTO t VALUES (2)"); }},
      {"begin", LockHolder::kWrite,
       [](database& target) {
         transaction guard(target);
         run(target, "INSERT INTO t VALUES (2)");
       }},
      {"commit under a reader", LockHolder::kRead,
       [](database& target) {
         transaction guard(target);
         run(target, "INSERT INTO t VALUES (2)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the rows of the previous case, so each one starts from the single row with value 1.
    run(db, "DELETE FROM t WHERE v <> 1");
    const int64_t before = count_rows(db);
    {
      // The lock is taken before the thread starts, so the work below meets it from the beginning.
      LockHolder holder(file(), c.lock);
      // The other connection keeps its lock for a while, well inside the busy limit.
      std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.release();
      });
      EXPECT_NO_THROW(c.work(db));
      // The thread refers to holder, so it must end before holder goes out of scope. A throw from
      // the work is caught by the line above and cannot skip this join.
      releaser.join();
    }
    // The work adds one row, and a writing holder adds its own row when it commits: 1 + 2 = 3, or
    // 1 + 1 = 2 under a reader.
    EXPECT_EQ(count_rows(db), before + (c.lock == LockHolder::kRead ? 1 : 2));
  }
}

TEST_F(DatabaseTest, BeginStaysBusyThrows) {
  WriteLockHolder lock(file());
  db.set_busy_limit(std::chrono::milliseconds(100));
  try {
    // The constructor reports the lock itself, so no code inside the guarded scope runs without a
    // transaction.
    transaction guard(db);
    FAIL() << "transaction began on a locked database";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to begin the transaction");
  }
}

TEST_F(DatabaseTest, CommitThatStaysBusyRollsBackAndThrows) {
  // Without this row the read below would finish at once and leave the commit unhindered.
  run(db, "INSERT INTO t VALUES (1)");
  database reader;
  reader.open(file());
  db.set_busy_limit(std::chrono::milliseconds(100));
  auto commit_while_reading = [&] {
    // An unfinished read keeps a shared lock, so the commit cannot get the
    // exclusive lock it needs.
    statement read(reader, "SELECT v FROM t");
    read.execute();
    // Declared after read and so destroyed before it: the commit is tried while the shared lock is
    // still held. Its failure leaves the guard's destructor as an exception.
    transaction guard(db);
    run(db, "INSERT INTO t VALUES (2)");
  };
  try {
    commit_while_reading();
    FAIL() << "commit reported success";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to end the Sqlite transaction.");
  }
  // The row with value 2 is gone, so the failed commit was rolled back and not left pending.
  EXPECT_EQ(count_rows(db), 1);
  // A transaction still open on this connection would make the new BEGIN fail.
  EXPECT_NO_THROW(transaction again(db));
}

}  // namespace
