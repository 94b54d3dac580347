#pragma once
// The popover as a frameless Qt window. REQUIRES: a QApplication exists.
#include <memory>

#include "platform/ui/Popover.h"

namespace Vantrel::Platform {

std::unique_ptr<Popover> makePopover();

}  // namespace Vantrel::Platform
