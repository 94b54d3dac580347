#pragma once
// The open-file limit through getrlimit and setrlimit (RLIMIT_NOFILE).
#include <memory>

#include "platform/desktop/ProcessLimits.h"

namespace Vantrel::Platform {

std::unique_ptr<ProcessLimits> makeProcessLimits();

}  // namespace Vantrel::Platform
