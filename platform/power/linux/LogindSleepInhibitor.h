#pragma once
// The host's idle-sleep holds: logind's "idle" inhibitor lock in "block" mode
// over the system bus; where there is no system bus or logind refuses, every
// acquire returns 0.
#include <memory>

#include "platform/power/SleepInhibitor.h"

namespace Vantrel::Platform {

std::shared_ptr<SleepInhibitor> make_logind_sleep_inhibitor();

}  // namespace Vantrel::Platform
