#pragma once
// Time and timers of the application's main thread: the clock, one-shot and
// repeating timers, and posting a task to the main loop. Tests replace it with
// a manual clock (fake/ManualScheduler.h) so no test waits for real time.
//
// Thread safety: post() may be called from any thread; everything else only on
// the main thread. Tasks always run later on the main thread, never inside the
// call that schedules them.
#include <chrono>
#include <functional>
#include <memory>

namespace Vantrel::Platform {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// A scheduled task; destroying the handle does not cancel it (the main loop
// keeps repeating timers alive, as the application expects), invalidate() does.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
  // Moves the next firing to `when` (now or earlier fires at the next turn).
  virtual void setFireDate(TimePoint when) = 0;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual TimePoint now() const = 0;
  // Runs `task` after `delay`, once or every `delay` when `repeats`.
  virtual std::shared_ptr<Timer> scheduleTimer(std::chrono::milliseconds delay, bool repeats,
                                               std::function<void()> task) = 0;
  // Runs `task` at the next turn of the main loop. Any thread.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace Vantrel::Platform
