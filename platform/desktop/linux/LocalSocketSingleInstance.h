#pragma once
// One instance per bundle `identifier` over `folders` (the per-user runtime
// folders, see userRuntimeFolders): the running one holds the single-instance
// lock <identifier>.lock in each (platform/launcher, what
// AppLauncher::is_running looks for) and listens on the socket
// <identifier>.socket beside each for URLs handed by later starts. Locks are
// taken in the order given. The lock comes before the socket, so a start that
// found it held tries the socket for a couple of seconds before giving up.
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/SingleInstance.h"

namespace Vantrel::Platform {

std::unique_ptr<SingleInstance> makeSingleInstance(std::vector<std::string> folders, std::string identifier);

}  // namespace Vantrel::Platform
