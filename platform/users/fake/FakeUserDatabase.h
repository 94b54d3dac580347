/*
 * Answers user and group lookups from two mutex-guarded maps that a test fills, without checking
 * that a gid has a group entry.
 */
#pragma once
// A user database held in memory, for tests. Thread-safe.
#include <map>
#include <set>

#include "platform/users/UserDatabase.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class FakeUserDatabase final : public UserDatabase {
 public:
  void add_user(const UserRecord& record, std::set<std::uint32_t> supplementary = {});
  void add_group(const std::string& name, std::uint32_t gid);

  std::optional<UserRecord> user(std::uint32_t uid) override;
  std::optional<std::uint32_t> group_id(const std::string& name) override;
  bool user_in_group(std::uint32_t uid, std::uint32_t gid) override;

 private:
  Mutex mutex_;  // a leaf lock
  // Keyed by uid; the set holds the supplementary gids as given, while the primary gid stays in
  // the record.
  std::map<std::uint32_t, std::pair<UserRecord, std::set<std::uint32_t>>> users_ GUARDED_BY(mutex_);
  std::map<std::string, std::uint32_t> groups_ GUARDED_BY(mutex_);
};

}  // namespace Vantrel::Platform
