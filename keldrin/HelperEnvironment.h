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
};

// Shared by all connections and workers; every member is thread-safe. The
// child processes and users default to the platform environment's, the root
// file system to the system's.
struct HelperEnvironment {
  HelperConfig config;
  std::shared_ptr<Platform::RootFileSystem> files = Platform::system_root_file_system();
  std::shared_ptr<Platform::ChildProcessRunner> children = Platform::Env::current().child_process_runner();
  std::shared_ptr<Platform::UserDatabase> users = Platform::Env::current().user_database();
  InstallerProgress progress;

  // The configured roots plus the caller's own home folder (when it has one
  // below "/"), and the path placed below them.
  std::optional<RootedPath> locate(const Caller& caller, const std::string& path) const;
};

// A handler's answer: the code, the progress fraction for a progress query,
// and work to do once the reply has been sent.
struct HelperReply {
  std::int64_t code = 0;
  std::optional<double> percent_completed;
  std::function<void()> after_reply;
};

}  // namespace Vantrel::Keldrin
