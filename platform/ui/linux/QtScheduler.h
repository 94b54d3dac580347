#pragma once
// The main loop's scheduler: Qt timers and queued calls. Holds no state of
// its own. REQUIRES: a QCoreApplication exists for as long as it is used.
#include <memory>

#include "platform/ui/Scheduler.h"

namespace Vantrel::Platform {

std::shared_ptr<Scheduler> makeMainLoopScheduler();

}  // namespace Vantrel::Platform
