#pragma once
// What every request handler works with: the configuration, the platform
// services, the installer progress table, and who is asking.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldrin/HelperConfig.h"
#include "keldrin/InstallerProgress.h"
#include "keldrin/PathPolicy.h"
#include "platform/env/Env.h"
#include "platform/process/ChildProcess.h"
#include "platform/rootfs/RootFileSystem.h"
#include "platform/users/UserDatabase.h"

namespace Vantrel::Keldrin {

// The peer of a connection, as the kernel recorded it when it connected.
struct Caller {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;

  // Who must own a linked file this caller changes or removes: the caller,
  // except for root, who may change any file anyway.
  std::optional<std::uint32_t> linked_file_owner() const {
    return uid == 0 ? std::nullopt : std::optional<std::uint32_t>(uid);
  }
};

// A client path placed below an allowed root, the root as the file calls take it.
struct LocatedPath {
  Platform::Root root;
  std::string relative;  // non-empty, single "/" separators
};

// Shared by all connections and workers; every member is thread-safe. The
// root file system, child processes and users are those of the platform
// environment it is made with.
struct HelperEnvironment {
  explicit HelperEnvironment(Platform::Env& platform)
      : files(platform.root_file_system()),
        children(platform.child_process_runner()),
        users(platform.user_database()) {}

  HelperConfig config;
  std::shared_ptr<Platform::RootFileSystem> files;
  std::shared_ptr<Platform::ChildProcessRunner> children;
  std::shared_ptr<Platform::UserDatabase> users;
  InstallerProgress progress;

  // The configured roots plus the caller's home folder, and the path placed
  // below them. The home counts only when the caller owns it and it is not
  // one of the system's folders (/etc, /usr, /var and the like); it is then
  // given as the folder opened when its owner was checked (its symbolic links
  // resolved), so the calls work below that very folder.
  std::optional<LocatedPath> locate(const Caller& caller, const std::string& path) const;
};

// A handler's answer: the code, the progress fraction for a progress query,
// and work to do once the reply has been sent.
struct HelperReply {
  std::int64_t code = 0;
  std::optional<double> percent_completed;
  std::function<void()> after_reply;
};

}  // namespace Vantrel::Keldrin
