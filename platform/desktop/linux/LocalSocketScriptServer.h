#pragma once
// ScriptCommandServer on a local socket: scriptSocketPath(folder, identifier)
// in the per-user runtime folder `folder` (0700), the socket itself 0600.
// A peer of another user id is dropped before anything is read; a peer that
// has not sent its whole command within kScriptReadTimeout is dropped too.
#include <chrono>
#include <memory>
#include <string>

#include "platform/desktop/ScriptCommands.h"

namespace Vantrel::Platform {

inline constexpr std::chrono::milliseconds kScriptReadTimeout{5000};

std::unique_ptr<ScriptCommandServer> makeScriptCommandServer(std::string folder, std::string identifier);

}  // namespace Vantrel::Platform
