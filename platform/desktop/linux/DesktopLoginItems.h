#pragma once
// Login items and favourites in the desktop's files under `configFolder`
// ($XDG_CONFIG_HOME or ~/.config); `identifier` names our entry.
#include <memory>
#include <string>

#include "platform/desktop/LoginItems.h"

namespace Vantrel::Platform {

std::unique_ptr<LoginItems> makeDesktopLoginItems(std::string configFolder, std::string identifier);

}  // namespace Vantrel::Platform
