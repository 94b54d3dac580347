// Session store costs against bare SQLite: put (INSERT OR REPLACE) and get
// (SELECT) of small values, ours through SessionDB (a statement prepared per
// call), the reference through sqlite3 with statements prepared once. Both on
// the same kind of file with the same default settings. Prints our figure,
// the reference's and their ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/SessionDB.h"
#include "tests/support/TempDir.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 2000;

double micros_per_op(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count() / kKeys;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (int i = 0; i < kKeys; ++i) out.push_back("key-" + std::to_string(i));
  return out;
}

}  // namespace

int main() {
  VantrelTest::TempDir dir;
  const auto all = keys();
  const std::string value(64, 'v');

  Vantrel::SessionDB store(dir.path().string(), "ours");
  sqlite3* db = nullptr;
  check(sqlite3_open_v2((dir / "reference.db").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr),
        db);
  check(sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS SESSION (key TEXT UNIQUE PRIMARY KEY, value TEXT)", nullptr,
                     nullptr, nullptr),
        db);
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* get = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO SESSION (key, value) VALUES (?, ?)", -1, &put, nullptr), db);
  check(sqlite3_prepare_v2(db, "SELECT value from SESSION WHERE key = ?", -1, &get, nullptr), db);

  // Ours and the reference take turns key by key, so that the disk's changing
  // sync times fall on both alike.
  Clock::duration ours_put{}, reference_put{}, ours_get{}, reference_get{};
  size_t total = 0;
  for (const auto& key : all) {
    auto start = Clock::now();
    store.put(key, value);
    ours_put += Clock::now() - start;

    start = Clock::now();
    sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(put, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(put), db);
    sqlite3_reset(put);
    reference_put += Clock::now() - start;
  }
  for (const auto& key : all) {
    auto start = Clock::now();
    total += store.get(key).size();
    ours_get += Clock::now() - start;

    start = Clock::now();
    sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(get), db);
    total += static_cast<size_t>(sqlite3_column_bytes(get, 0));
    sqlite3_reset(get);
    reference_get += Clock::now() - start;
  }
  sqlite3_finalize(put);
  sqlite3_finalize(get);
  sqlite3_close(db);
  if (total != 2 * all.size() * value.size()) std::fprintf(stderr, "unexpected values read\n");

  std::printf("put: SessionDB %.1f us, bare sqlite3 %.1f us, ratio %.2f\n", micros_per_op(ours_put),
              micros_per_op(reference_put), micros_per_op(ours_put) / micros_per_op(reference_put));
  std::printf("get: SessionDB %.1f us, bare sqlite3 %.1f us, ratio %.2f\n", micros_per_op(ours_get),
              micros_per_op(reference_get), micros_per_op(ours_get) / micros_per_op(reference_get));
  return 0;
}
