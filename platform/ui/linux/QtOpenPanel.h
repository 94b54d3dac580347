#pragma once
// The open panel as a Qt file dialog choosing existing files.
#include <memory>

#include "platform/ui/OpenPanel.h"

namespace Vantrel::Platform {

std::unique_ptr<OpenPanel> makeOpenPanel();

}  // namespace Vantrel::Platform
