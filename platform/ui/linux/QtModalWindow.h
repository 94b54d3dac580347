#pragma once
// Modal windows as Qt top-level dialogs kept above other windows.
// REQUIRES: a QApplication exists.
#include <memory>

#include "platform/ui/ModalWindow.h"

namespace Vantrel::Platform {

std::unique_ptr<ModalWindow> makeModalWindow();

}  // namespace Vantrel::Platform
