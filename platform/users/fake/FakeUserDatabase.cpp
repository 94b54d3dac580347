/*
 * Keeps users and groups in two maps that a test fills and the lookups read. Each method holds the
 * one mutex for its whole body, and lookups return copies, so no result refers to a map entry
 * after unlocking.
 */
#include "platform/users/fake/FakeUserDatabase.h"

namespace Vantrel::Platform {

void FakeUserDatabase::add_user(const UserRecord& record, std::set<std::uint32_t> supplementary) {
  MutexLock lock(mutex_);
  // Adding a uid again replaces both its record and its supplementary groups.
  users_[record.uid] = {record, std::move(supplementary)};
}

void FakeUserDatabase::add_group(const std::string& name, std::uint32_t gid) {
  MutexLock lock(mutex_);
  groups_[name] = gid;
}

std::optional<UserRecord> FakeUserDatabase::user(std::uint32_t uid) {
  MutexLock lock(mutex_);
  auto found = users_.find(uid);
  if (found == users_.end()) return std::nullopt;
  return found->second.first;
}

std::optional<std::uint32_t> FakeUserDatabase::group_id(const std::string& name) {
  MutexLock lock(mutex_);
  auto found = groups_.find(name);
  if (found == groups_.end()) return std::nullopt;
  return found->second;
}

bool FakeUserDatabase::user_in_group(std::uint32_t uid, std::uint32_t gid) {
  MutexLock lock(mutex_);
  auto found = users_.find(uid);
  if (found == users_.end()) return false;
  return found->second.first.gid == gid || found->second.second.count(gid) > 0;
}

}  // namespace Vantrel::Platform
