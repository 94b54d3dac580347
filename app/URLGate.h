#pragma once
// The one way the application opens a URL that came from the SDK, the server
// or a notification: only http and https URLs with a host are opened; anything
// else (file:, javascript:, custom schemes) is refused and logged.
// Main thread only.
#include <string>

#include "platform/desktop/Workspace.h"
#include "platform/sdk/DownloadURLCheck.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

bool isOpenableURL(const std::string& url);
// False (and logged, without the URL) when the URL is refused or the desktop fails.
bool openURLChecked(Platform::Workspace& workspace, const std::string& url);

// Opens the current environment's page that sends the e-mail confirmation again.
bool openResendConfirmationPage(Platform::Workspace& workspace, const Platform::VantrelSDK& sdk);

// A URL handed to us for download (URL event, notification, server data) is
// taken only when it is https on a host of the built-in environments (the
// domain itself or a name below it); the SDK's REST side checks the same.
using Platform::isAcceptedDownloadURL;

// Whether a downloaded file may be opened with its default application without
// asking: not executable, not a script, desktop entry, package or installer.
bool isSafeToOpenAutomatically(const std::string& path);
// Opens a downloaded file; one that is not safe to open is shown in its folder
// instead. False (and logged, with the file's name) when the desktop fails.
bool openDownloadedFile(Platform::Workspace& workspace, const std::string& path);

}  // namespace Vantrel
