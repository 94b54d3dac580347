#pragma once
// The desktop workspace: xdg-open, posix_spawn and /proc.
#include <memory>

#include "platform/desktop/Workspace.h"

namespace Vantrel::Platform {

std::unique_ptr<Workspace> makeDesktopWorkspace(WorkspaceFolders folders);

}  // namespace Vantrel::Platform
