#pragma once
// One instance through a local socket named `name` in `folder` (the per-user
// runtime folder).
#include <memory>
#include <string>

#include "platform/desktop/SingleInstance.h"

namespace Vantrel::Platform {

std::unique_ptr<SingleInstance> makeSingleInstance(std::string folder, std::string name);

}  // namespace Vantrel::Platform
