#include <gtest/gtest.h>

#include <atomic>

#include "platform/power/linux/LogindPowerEvents.h"

namespace {

// Whatever the host offers (a system bus with logind, or none as in CI),
// starting and stopping must work and leave nothing running.
TEST(LogindPowerEventsTest, StartsAndStopsWithOrWithoutASystemBus) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto events = Vantrel::Platform::make_logind_power_events();
    std::atomic<int> notices{0};
    ASSERT_TRUE(events->start([&](Vantrel::Platform::PowerMessage, intptr_t) { ++notices; }));
    events->allow_power_change(12345);  // unknown: ignored
    events->stop();
    events->stop();
  }
  // Destroying a started source stops it.
  auto events = Vantrel::Platform::make_logind_power_events();
  ASSERT_TRUE(events->start([](Vantrel::Platform::PowerMessage, intptr_t) {}));
}

}  // namespace
