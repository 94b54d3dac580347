#pragma once
// The host's sleep and wake notices: logind's PrepareForSleep on the system
// bus, holding a delay lock until each sleep is allowed. Without a system bus
// (containers, CI) it delivers nothing.
#include <memory>

#include "platform/power/PowerEvents.h"

namespace Vantrel::Platform {

std::unique_ptr<PowerEvents> make_logind_power_events();

}  // namespace Vantrel::Platform
