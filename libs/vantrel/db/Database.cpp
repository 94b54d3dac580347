#include "vantrel/db/Database.h"

#include <sqlite3.h>

namespace Vantrel {

namespace {

// SQLite may be built to read every name starting with "file:" as a URI
// (Debian's is), whatever the open flags say; "./" in front keeps such a
// relative name a plain file name.
std::string plain_file_name(const std::string& path) {
  return path.compare(0, 5, "file:") == 0 ? "./" + path : path;
}

}  // namespace

database_error::database_error(int code) : std::runtime_error(sqlite3_errstr(code)), code_(code) {}

database::~database() {
  if (handle_ != nullptr) {
    sqlite3_close(handle_);
    handle_ = nullptr;
  }
}

void database::open(const std::string& path) {
  if (handle_ != nullptr) throw std::logic_error("This database is already open");
  sqlite3* connection = nullptr;
  const int rc = sqlite3_open_v2(plain_file_name(path).c_str(), &connection,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite hands back a connection even when opening fails; it must be closed.
    if (connection != nullptr) sqlite3_close(connection);
    throw database_error(rc);
  }
  handle_ = connection;
}

}  // namespace Vantrel
