#pragma once
// One instance per bundle `identifier` in `folder` (the per-user runtime
// folder): the running one holds the single-instance lock <identifier>.lock
// (platform/launcher, what AppLauncher::is_running looks for) and listens on
// the socket <identifier>.socket for URLs handed by later starts.
#include <memory>
#include <string>

#include "platform/desktop/SingleInstance.h"

namespace Vantrel::Platform {

std::unique_ptr<SingleInstance> makeSingleInstance(std::string folder, std::string identifier);

}  // namespace Vantrel::Platform
