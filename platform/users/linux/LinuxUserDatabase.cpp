/*
 * Asks the C library afresh on each lookup, with buffers local to the call and no state kept
 * between calls. Failures and missing entries look alike to callers: nullopt or false.
 */
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/users/linux/LinuxUserDatabase.h"

namespace Vantrel::Platform {
namespace {

// Reentrant lookups only: the helper answers requests on several threads.
class LinuxUserDatabase final : public UserDatabase {
 public:
  std::optional<UserRecord> user(std::uint32_t uid) override {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    while (true) {
      int rc = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
      // The buffer doubles from 16384 up to 1048576 bytes; ERANGE at that size ends as nullopt.
      if (rc == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (rc != 0 || !found) return std::nullopt;
      // The entry's strings point into buffer, so they are copied out before it is freed.
      return UserRecord{entry.pw_uid, entry.pw_gid, entry.pw_name ? entry.pw_name : "",
                        entry.pw_dir ? entry.pw_dir : ""};
    }
  }

  std::optional<std::uint32_t> group_id(const std::string& name) override {
    std::vector<char> buffer(16384);
    group entry;
    group* found = nullptr;
    while (true) {
      int rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
      if (rc == ERANGE && buffer.size() < (1u << 22)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (rc != 0 || !found) return std::nullopt;
      return entry.gr_gid;
    }
  }

  bool user_in_group(std::uint32_t uid, std::uint32_t gid) override {
    auto record = user(uid);
    if (!record) return false;
    if (record->gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(record->name.c_str(), record->gid, groups.data(), &count) < 0) {
      // When the array is short, count returns the number needed: for 100 groups it goes from 64
      // to 100 and the next call fits. Without growth the same call would repeat forever.
      if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
      groups.resize(static_cast<std::size_t>(count));
    }
    // count is now the number filled in, possibly below the array's size.
    for (int i = 0; i < count; ++i) {
      if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<UserDatabase> make_linux_user_database() { return std::make_shared<LinuxUserDatabase>(); }

}  // namespace Vantrel::Platform
