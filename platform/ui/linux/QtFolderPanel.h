#pragma once
// The folder chooser as a Qt file dialog in directory mode.
#include <memory>

#include "platform/ui/FolderPanel.h"

namespace Vantrel::Platform {

std::unique_ptr<FolderPanel> makeFolderPanel();

}  // namespace Vantrel::Platform
