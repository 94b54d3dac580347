/*
 * Keeps string pairs in one database file per named store, all in a shared folder. Opening a store
 * creates its file and table when missing, and each later call runs a single statement on that
 * store's connection. The folder-wide functions recognise stores by file extension alone, so they
 * recover a store's name from its file name and reopen it through the same constructor.
 */
#include "agent/SessionDB.h"

#include <filesystem>
#include <stdexcept>

#include "vantrel/db/Statement.h"
#include "vantrel/diagnostic/Logger.h"

namespace Vantrel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStoreExtension = ".db";

// The name becomes part of a path: it must not reach outside the folder.
const std::string& checked_name(const std::string& name) {
  // An empty name would give the file ".db", which std::filesystem treats as having no extension,
  // so load_all would pass it over.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::invalid_argument("Invalid session store name: " + name);
  }
  return name;
}

bool is_store_entry(const fs::directory_entry& entry) {
  // exists() follows symbolic links, so a dangling link is skipped; a folder with the extension
  // does count.
  return entry.path().extension() == kStoreExtension && entry.exists();
}

}  // namespace

SessionDB::SessionDB(const std::string& folder, const std::string& name)
    : path_((fs::path(folder) / (checked_name(name) + kStoreExtension)).string()) {
  db_.open(path_);
  // On failure the member's destructor closes the connection.
  statement create(db_, "CREATE TABLE IF NOT EXISTS SESSION (key TEXT UNIQUE PRIMARY KEY, value TEXT) ");
  create.execute();
}

bool SessionDB::exists(const std::string& key) {
  statement query(db_, "SELECT EXISTS(SELECT 1 from SESSION WHERE key = ?)");
  query.bind_text(0, key, true);
  query.execute();
  // EXISTS yields a row even without a match, and a key holding NULL counts as present.
  return query.column_int(0) != 0;
}

std::string SessionDB::get(const std::string& key) {
  statement query(db_, "SELECT value from SESSION WHERE key = ?");
  query.bind_text(0, key, true);
  query.execute();
  // A missing key and a stored empty string look alike here; exists tells them apart.
  try {
    return query.column_text(0);
  } catch (const database_error&) {
    return "";  // no row, or a NULL value
  }
}

void SessionDB::put(const std::string& key, const std::string& value) {
  statement insert(db_, "INSERT OR REPLACE INTO SESSION (key, value) VALUES (?, ?)");
  insert.bind_text(0, key, true);
  insert.bind_text(1, value, true);
  insert.execute();
}

void SessionDB::remove(const std::string& key) {
  statement erase(db_, "DELETE FROM SESSION WHERE key = ?");
  erase.bind_text(0, key, true);
  erase.execute();
}

std::set<std::shared_ptr<SessionDB>> SessionDB::load_all(const std::string& folder,
                                                          std::vector<std::string>* left_out) {
  std::set<std::shared_ptr<SessionDB>> stores;
  if (!fs::exists(folder)) return stores;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!is_store_entry(entry)) continue;
    try {
      // stem() drops only the last extension: "a.b.db" gives "a.b", to which the constructor adds
      // ".db" again.
      stores.insert(std::make_shared<SessionDB>(folder, entry.path().stem().string()));
    } catch (const std::exception& error) {
      const std::string path = entry.path().string();
      Log::log_printf(Log::Error, Log::kSession, "Session store %s left out: %s", path.c_str(), error.what());
      if (left_out != nullptr) left_out->push_back(path);
    }
  }
  return stores;
}

void SessionDB::remove_all(const std::string& folder) {
  if (!fs::exists(folder)) return;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Recursive: a matching folder goes with its contents.
    if (is_store_entry(entry)) fs::remove_all(entry.path());
  }
}

}  // namespace Vantrel
