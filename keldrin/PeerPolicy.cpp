/*
 * Decides whether a connected peer may send requests. The constructor resolves the group name
 * once, and admit tests each caller against that id before it compares the caller's executable
 * with the configured list.
 */
#include "keldrin/PeerPolicy.h"

#include <unistd.h>

#include <algorithm>

#include "keldrin/HelperLog.h"

namespace Vantrel::Keldrin {
namespace {

std::string executable_of(std::int32_t pid) {
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

// Members initialise in declaration order, so group_ uses `users` before users_ takes it over.
PeerPolicy::PeerPolicy(const HelperConfig& config, std::shared_ptr<Platform::UserDatabase> users)
    : group_(users->group_id(config.group)), allowed_peers_(config.allowed_peers), users_(std::move(users)) {}

bool PeerPolicy::admit(const Caller& caller) const {
  // If the group name did not resolve, root alone is admitted.
  bool member = caller.uid == 0 ||
                (group_ && (caller.gid == *group_ || users_->user_in_group(caller.uid, *group_)));
  if (!member) {
    helperLog(HelperLogLevel::kWarning, "refused peer pid %d uid %u: neither root nor in the helper's group", caller.pid, caller.uid);
    return false;
  }
  if (!allowed_peers_.empty()) {
    std::string program = executable_of(caller.pid);
    if (std::find(allowed_peers_.begin(), allowed_peers_.end(), program) == allowed_peers_.end()) {
      helperLog(HelperLogLevel::kWarning, "peer pid %d uid %u runs %s, which is not a listed client", caller.pid, caller.uid,
                program.empty() ? "(unknown)" : program.c_str());
    }
  }
  return true;
}

}  // namespace Vantrel::Keldrin
