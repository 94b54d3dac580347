#include "vantrel/db/Transaction.h"

#include <cstdio>
#include <stdexcept>

#include "vantrel/db/Statement.h"

namespace Vantrel {

namespace {

constexpr int kBusyAttempts = 20000;

}  // namespace

transaction::transaction(database& db) : db_(db) {
  statement begin(db_, "BEGIN IMMEDIATE TRANSACTION");
  if (!begin.step_with_retries(kBusyAttempts)) {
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
    statement end(db_, "END TRANSACTION");
    ended = end.step_with_retries(kBusyAttempts);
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
    statement undo(db_, "ROLLBACK TRANSACTION");
    if (!undo.step_with_retries(kBusyAttempts)) {
      std::fputs("Failed to roll back the Sqlite transaction.\n", stdout);
    }
  } catch (...) {
    // SQLite may already have rolled back on its own (after an I/O or full
    // error); then there is no transaction left to end.
  }
}

}  // namespace Vantrel
