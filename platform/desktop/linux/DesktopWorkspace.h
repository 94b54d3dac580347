#pragma once
// The desktop workspace: xdg-open, posix_spawn and /proc.
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/Workspace.h"

namespace Vantrel::Platform {

// Called on the main thread with one line for each file or folder that
// xdg-open failed to open after it had started: the name opened, xdg-open's
// exit status and the last line of its error output.
using OpenFailureLog = std::function<void(const std::string& line)>;

std::unique_ptr<Workspace> makeDesktopWorkspace(WorkspaceFolders folders, OpenFailureLog logOpenFailure);

}  // namespace Vantrel::Platform
