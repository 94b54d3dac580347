#pragma once
// A persistent key/value store for one session: the SQLite file
// <folder>/<name>.db holding one table of text keys and text values.
//
// Owned through shared pointers. Calls on one store from several threads are
// serialized by SQLite (serialized mode); the store adds no lock. Another
// connection holding the file shows as a busy database, which is retried for
// a bounded time before the operation throws Vantrel::database_error.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vantrel/db/Database.h"

namespace Vantrel {

class SessionDB {
 public:
  // Opens (creating when missing) <folder>/<name>.db and its table.
  // REQUIRES: `name` is one plain path component: not empty, no '/', no NUL,
  // not "." or ".." (std::invalid_argument "Invalid session store name: "
  // + name otherwise). Throws database_error (or std::logic_error) when the
  // file or the table cannot be opened or created; no connection stays open.
  SessionDB(const std::string& folder, const std::string& name);

  SessionDB(const SessionDB&) = delete;
  SessionDB& operator=(const SessionDB&) = delete;

  // True when a row with `key` exists (also when its value is empty or NULL).
  bool exists(const std::string& key);
  // The value of `key`; "" when there is no such row or its value is NULL.
  std::string get(const std::string& key);
  // Inserts the row, or replaces the value of an existing one.
  void put(const std::string& key, const std::string& value);
  // Deletes the row of `key`; a missing key is no error.
  void remove(const std::string& key);

  std::string path() const { return path_; }

  // One open store for every existing entry of `folder` (not recursive) whose
  // extension is exactly ".db". A store another connection holds is waited
  // for as any busy database is. An entry that still cannot be opened as a
  // store is left out: logged at ERROR (category "session") with its path and
  // the reason, and its path appended to `left_out` when given. An empty set
  // when the folder does not exist; errors while listing the folder are thrown.
  static std::set<std::shared_ptr<SessionDB>> load_all(const std::string& folder,
                                                       std::vector<std::string>* left_out = nullptr);

  // Deletes every entry of `folder` whose extension is exactly ".db" (with
  // its contents when it is a folder). Nothing when the folder does not exist.
  // Throws std::filesystem::filesystem_error at the first failed deletion;
  // entries deleted before stay deleted.
  static void remove_all(const std::string& folder);

 private:
  std::string path_;
  database db_;
};

}  // namespace Vantrel
