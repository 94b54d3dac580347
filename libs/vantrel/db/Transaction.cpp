#include "vantrel/db/Transaction.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

#include "vantrel/db/Statement.h"

namespace Vantrel {

namespace {

// Runs `sql` to its end, retrying a busy database for the connection's busy
// limit; false when it stayed busy that long.
bool run_while_busy(database& db, const char* sql) {
  try {
    statement step(db, sql);
    step.execute();
    return true;
  } catch (const database_error& error) {
    if (error.code() != SQLITE_BUSY) throw;
    return false;
  }
}

}  // namespace

transaction::transaction(database& db) : db_(db) {
  if (!run_while_busy(db_, "BEGIN IMMEDIATE TRANSACTION")) {
    throw std::runtime_error("Failed to begin the transaction");
  }
  active_ = true;
}

transaction::~transaction() noexcept(false) {
  if (!active_) return;
  active_ = false;
  if (std::uncaught_exceptions() > exceptions_at_start_) {
    rollback();
    return;
  }
  bool ended = false;
  try {
    ended = run_while_busy(db_, "END TRANSACTION");
  } catch (...) {
    rollback();
    throw;
  }
  if (!ended) {
    std::fputs("Failed to end the Sqlite transaction.\n", stdout);
    rollback();
    throw std::runtime_error("Failed to end the Sqlite transaction.");
  }
}

void transaction::rollback() noexcept {
  try {
    if (!run_while_busy(db_, "ROLLBACK TRANSACTION")) {
      std::fputs("Failed to roll back the Sqlite transaction.\n", stdout);
    }
  } catch (...) {
    // SQLite may already have rolled back on its own (after an I/O or full
    // error); then there is no transaction left to end.
  }
}

}  // namespace Vantrel
