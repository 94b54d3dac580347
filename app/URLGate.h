#pragma once
// The one way the application opens a URL that came from the SDK, the server
// or a notification: only http and https URLs with a host are opened; anything
// else (file:, javascript:, custom schemes) is refused and logged.
// Main thread only.
#include <string>

#include "platform/desktop/Workspace.h"

namespace Vantrel {

bool isOpenableURL(const std::string& url);
// False (and logged, without the URL) when the URL is refused or the desktop fails.
bool openURLChecked(Platform::Workspace& workspace, const std::string& url);

}  // namespace Vantrel
