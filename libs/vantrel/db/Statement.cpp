#include "vantrel/db/Statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace Vantrel {

namespace {

// Pauses between busy retries of execute: short at first, since most locks
// are held briefly, then capped so that a long wait does not oversleep much.
constexpr std::chrono::milliseconds kFirstBusyPause{1};
constexpr std::chrono::milliseconds kLongestBusyPause{50};

bool is_success(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE; }

// The time a busy database is retried for, counted from the first busy
// answer (the clock is not read while nothing is busy), and the pauses in
// between.
class BusyWait {
 public:
  explicit BusyWait(std::chrono::milliseconds limit) : limit_(limit) {}

  // Pauses before the next try; false, without pausing, once the time is up.
  bool pause() {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      deadline_ = now + limit_;
      started_ = true;
    }
    if (now >= deadline_) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause_, deadline_ - now));
    pause_ = std::min(pause_ * 2, kLongestBusyPause);
    return true;
  }

 private:
  const std::chrono::milliseconds limit_;
  bool started_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::milliseconds pause_ = kFirstBusyPause;
};

}  // namespace

statement::statement(database& db, const std::string& sql) : db_(db) {
  // Compiling reads the schema, which another connection's write lock can
  // hold back like any step.
  BusyWait wait(db.busy_limit());
  for (;;) {
    sqlite3_stmt* compiled = nullptr;
    const int rc = sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &compiled, nullptr);
    if (rc == SQLITE_OK) {
      handle_ = compiled;
      return;
    }
    sqlite3_finalize(compiled);
    if (rc != SQLITE_BUSY || !wait.pause()) throw database_error(rc);
  }
}

statement::~statement() { finalize(); }

statement::statement(statement&& other) noexcept : handle_(other.handle_), db_(other.db_) {
  other.handle_ = nullptr;
}

void statement::finalize() noexcept {
  if (handle_ != nullptr) {
    sqlite3_finalize(handle_);
    handle_ = nullptr;
  }
}

sqlite3_stmt* statement::checked() const {
  if (handle_ == nullptr) {
    throw std::logic_error("Attempting to re-use a sqlite statement that was destroyed by a move");
  }
  return handle_;
}

void statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) throw database_error(rc);
}

void statement::throw_current_error() const { throw database_error(sqlite3_errcode(db_.handle())); }

bool statement::step() {
  const int rc = sqlite3_step(checked());
  if (rc == SQLITE_BUSY) return false;
  if (is_success(rc)) return true;
  throw database_error(rc);
}

bool statement::step_with_retries(int attempts) {
  sqlite3_stmt* stmt = checked();
  for (int i = 0; i < attempts; ++i) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_BUSY) continue;
    if (is_success(rc)) return true;
    throw database_error(rc);
  }
  return false;
}

void statement::execute() {
  sqlite3_stmt* stmt = checked();
  BusyWait wait(db_.busy_limit());
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (is_success(rc)) return;
    if (rc != SQLITE_BUSY || !wait.pause()) throw database_error(rc);
  }
}

void statement::bind_text(int index, const std::string& value, bool copy) {
  bind_text(index, value.data(), static_cast<int>(value.size()), copy);
}

void statement::bind_text(int index, const char* data, int length, bool copy) {
  check_bind(sqlite3_bind_text(checked(), index + 1, data, length,
                               copy ? SQLITE_TRANSIENT : SQLITE_STATIC));
}

void statement::bind_blob(int index, const void* data, int length, bool copy) {
  check_bind(sqlite3_bind_blob(checked(), index + 1, data, length,
                               copy ? SQLITE_TRANSIENT : SQLITE_STATIC));
}

void statement::bind_int(int index, int32_t value) {
  check_bind(sqlite3_bind_int(checked(), index + 1, value));
}

void statement::bind_int64(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(checked(), index + 1, value));
}

void statement::bind_double(int index, double value) {
  check_bind(sqlite3_bind_double(checked(), index + 1, value));
}

const char* statement::column_text_ptr(int column) {
  sqlite3_stmt* stmt = checked();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) throw_current_error();
  return text;
}

std::string statement::column_text(int column) {
  const char* text = column_text_ptr(column);
  // The stored length: a value may hold zero bytes.
  return std::string(text, static_cast<size_t>(std::max(sqlite3_column_bytes(handle_, column), 0)));
}

const void* statement::column_blob_ptr(int column) {
  sqlite3_stmt* stmt = checked();
  const void* bytes = sqlite3_column_blob(stmt, column);
  if (bytes != nullptr) return bytes;
  // SQLite gives no pointer for a zero-length blob either; only NULL (or no
  // current row, which reads as NULL) is a failure.
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) throw_current_error();
  static constexpr uint8_t kNoBytes = 0;
  return &kNoBytes;
}

std::vector<uint8_t> statement::column_blob(int column) {
  const auto* bytes = static_cast<const uint8_t*>(column_blob_ptr(column));
  const int count = sqlite3_column_bytes(handle_, column);
  return std::vector<uint8_t>(bytes, bytes + std::max(count, 0));
}

int32_t statement::column_int(int column) { return sqlite3_column_int(checked(), column); }

int64_t statement::column_int64(int column) { return sqlite3_column_int64(checked(), column); }

double statement::column_double(int column) { return sqlite3_column_double(checked(), column); }

int32_t statement::reset() { return sqlite3_reset(checked()); }

}  // namespace Vantrel
