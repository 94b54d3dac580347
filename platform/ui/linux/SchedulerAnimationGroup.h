#pragma once
#include <memory>

#include "platform/ui/AnimationGroup.h"

namespace Vantrel::Platform {

// Steps about 60 times a second on `scheduler`'s timers, eased in and out.
std::unique_ptr<AnimationGroup> makeAnimationGroup(std::shared_ptr<Scheduler> scheduler);

}  // namespace Vantrel::Platform
