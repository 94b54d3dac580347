#pragma once
// A guard that holds an immediate transaction on a `database` for its scope:
// the work done inside is committed when the scope is left normally and
// rolled back when it is left by an exception, so half-done work is never
// committed.
//
// Not thread-safe: construct and destroy it on one thread, with no other
// statement of that thread's work running on the connection in between.
#include <exception>

#include "vantrel/db/Database.h"

namespace Vantrel {

class transaction {
 public:
  // Begins an immediate transaction, retrying a busy database for the
  // database's busy_limit(). Throws std::runtime_error "Failed to begin the
  // transaction" when it stayed busy, database_error for other failures;
  // nothing is ended later then.
  explicit transaction(database& db);

  // Left normally: commits ("END TRANSACTION", a busy database retried for
  // the database's busy_limit()).
  // When the commit fails (still busy, or another error) the transaction is
  // rolled back and the destructor throws: std::runtime_error "Failed to end
  // the Sqlite transaction." for busy, database_error otherwise. The
  // connection is never left inside the transaction.
  // Left by an exception: rolls back and never throws.
  ~transaction() noexcept(false);

  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

 private:
  void rollback() noexcept;

  database& db_;
  bool active_ = false;
  // Exceptions in flight at construction; more at destruction means the scope
  // is being left by an exception.
  int exceptions_at_start_ = std::uncaught_exceptions();
};

}  // namespace Vantrel
