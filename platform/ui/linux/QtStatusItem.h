#pragma once
// The status bar: a tray icon when the desktop has a tray and `preferTray`,
// otherwise the window placed at the top right of the primary screen.
// REQUIRES: a QApplication exists.
#include <memory>

#include "platform/ui/StatusItem.h"

namespace Vantrel::Platform {

std::unique_ptr<StatusItem> makeStatusItem(bool preferTray);

}  // namespace Vantrel::Platform
