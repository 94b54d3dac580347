#pragma once
// One SQLite connection, and the exception that carries SQLite's result codes.
//
// The connection is opened in SQLite's serialized mode, so SQLite itself
// serializes calls on it from several threads; the wrapper adds no lock.
// `open` and destruction belong to the owning thread. No busy timeout is
// installed: a locked file reports SQLITE_BUSY at once, and the wrapper decides
// how long to keep trying (see busy_limit).
#include <chrono>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace Vantrel {

// An SQLite failure. what() is SQLite's English text for the code
// ("database is locked" for 5, "unknown error" for codes SQLite does not know).
class database_error : public std::runtime_error {
 public:
  explicit database_error(int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class database {
 public:
  // How long a busy database is retried by default.
  static constexpr std::chrono::milliseconds kDefaultBusyLimit{10000};

  database() = default;
  ~database();
  database(const database&) = delete;
  database& operator=(const database&) = delete;

  // Opens (creating when missing) the file at `path` read-write. `path` is a
  // plain file name, never a URI: "file:x.db" is the file of that name.
  // Throws std::logic_error "This database is already open" when a connection
  // is open already (that connection stays untouched), and database_error with
  // SQLite's code when opening fails; no connection stays open then and the
  // object may be opened again.
  void open(const std::string& path);

  bool is_open() const noexcept { return handle_ != nullptr; }

  // The connection; null while closed.
  sqlite3* handle() const noexcept { return handle_; }

  // How long compiling a statement, `execute` and a transaction's begin and
  // commit each retry SQLITE_BUSY, with growing pauses, before they give up.
  std::chrono::milliseconds busy_limit() const noexcept { return busy_limit_; }
  void set_busy_limit(std::chrono::milliseconds limit) noexcept { busy_limit_ = limit; }

 private:
  sqlite3* handle_ = nullptr;
  std::chrono::milliseconds busy_limit_ = kDefaultBusyLimit;
};

}  // namespace Vantrel
