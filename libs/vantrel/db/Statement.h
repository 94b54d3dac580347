#pragma once
// One prepared SQLite statement on a `database`.
//
// Values always go in through the bind operations, never into the SQL text.
// Bind indexes count from 0 (SQLite's "?" parameters count from 1); column
// indexes are SQLite's, from 0. A statement can be moved; the source of a move
// holds no statement afterwards, and every operation on it but finalize and
// destruction throws std::logic_error "Attempting to re-use a sqlite statement
// that was destroyed by a move".
//
// Not thread-safe: one thread at a time uses a statement. REQUIRES: the
// database outlives its statements.
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/db/Database.h"

struct sqlite3_stmt;

namespace Vantrel {

class statement {
 public:
  // Compiles the first SQL statement of `sql`. Compiling reads the schema:
  // a busy database is retried as `execute` retries it. Throws
  // database_error when it does not compile, or is still busy then.
  statement(database& db, const std::string& sql);
  ~statement();
  statement(statement&& other) noexcept;
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  statement& operator=(statement&&) = delete;

  // Releases the compiled statement; never throws.
  void finalize() noexcept;

  // One step. False when the database is busy; true on a row or when done.
  // Throws database_error on any other result.
  bool step();

  // Up to `attempts` steps in a row, without pause, while the database is
  // busy. False when every attempt was busy, or at once when `attempts` <= 0.
  bool step_with_retries(int attempts);

  // Steps until SQLite reports a row or done, retrying a busy database with
  // growing pauses for at most the database's busy_limit(); then throws
  // database_error(SQLITE_BUSY). Any other failure throws database_error.
  // A query stands on its first row afterwards.
  void execute();

  void bind_text(int index, const std::string& value, bool copy);
  void bind_text(int index, const char* data, int length, bool copy);
  void bind_blob(int index, const void* data, int length, bool copy);
  void bind_int(int index, int32_t value);
  void bind_int64(int index, int64_t value);
  void bind_double(int index, double value);

  // The text of `column`, all of its stored bytes (zero bytes included); an
  // empty text is "".
  // Throws database_error with the connection's current error code when the
  // value is NULL or there is no current row.
  std::string column_text(int column);
  // The same check; SQLite's pointer (zero-terminated, valid until the next
  // step, reset or finalize).
  const char* column_text_ptr(int column);

  // The bytes of `column`; a zero-length blob is an empty vector. Throws
  // database_error with the connection's current error code when the value is
  // NULL or there is no current row.
  std::vector<uint8_t> column_blob(int column);
  // The same check; SQLite's pointer (valid until the next step, reset or
  // finalize), or a pointer to no bytes for a zero-length blob.
  const void* column_blob_ptr(int column);

  int32_t column_int(int column);
  int64_t column_int64(int column);
  double column_double(int column);

  // sqlite3_reset; SQLite's result code, never an exception.
  int32_t reset();

 private:
  sqlite3_stmt* checked() const;
  void check_bind(int rc) const;
  [[noreturn]] void throw_current_error() const;

  sqlite3_stmt* handle_ = nullptr;
  database& db_;
};

}  // namespace Vantrel
