#pragma once
// The system's user and group database, looked up by id or name.
// All methods may be called from any thread at the same time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vantrel::Platform {

struct UserRecord {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // primary group
  std::string name;
  std::string home;
};

class UserDatabase {
 public:
  virtual ~UserDatabase() = default;
  // nullopt when the id has no entry.
  virtual std::optional<UserRecord> user(std::uint32_t uid) = 0;
  // nullopt when no group has that name.
  virtual std::optional<std::uint32_t> group_id(const std::string& name) = 0;
  // True when the user's primary group or one of its supplementary groups is `gid`.
  virtual bool user_in_group(std::uint32_t uid, std::uint32_t gid) = 0;
};

}  // namespace Vantrel::Platform
