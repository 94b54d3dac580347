#pragma once
// Waiting for what the simulated SDK posts to its scheduler: the tests run it
// by hand, so each poll runs whatever is due first.
#include <chrono>
#include <functional>

#include "platform/ui/fake/ManualScheduler.h"
#include "tests/support/WaitUntil.h"

namespace VantrelTest {

// Runs what is pending on `scheduler` until `done` holds or `timeout` passes;
// returns `done`'s last value.
inline bool run_until(Vantrel::Platform::ManualScheduler& scheduler, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return wait_until(
      [&] {
        scheduler.runPending();
        return done();
      },
      timeout);
}

}  // namespace VantrelTest
