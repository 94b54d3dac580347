#pragma once
// A scheduler whose clock moves only when the test says so. advance() runs the
// tasks that fall due, in time order, each at its own time; posted tasks run at
// the next runPending() or advance(). Main (test) thread only, except post().
#include <map>
#include <vector>

#include "platform/ui/Scheduler.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 50)));

  TimePoint now() const override { return now_; }
  std::shared_ptr<Timer> scheduleTimer(std::chrono::milliseconds delay, bool repeats,
                                       std::function<void()> task) override;
  void post(std::function<void()> task) override;

  // Runs posted tasks (and those they post) until none is left.
  void runPending();
  // Moves the clock forward by `by`, running every task that falls due.
  void advance(std::chrono::milliseconds by);
  // Timers still valid.
  size_t activeTimers() const;

 private:
  struct Entry;
  TimePoint now_;
  std::vector<std::shared_ptr<Entry>> timers_;
  mutable Mutex posted_mutex_;  // a leaf
  std::vector<std::function<void()>> posted_ GUARDED_BY(posted_mutex_);
};

}  // namespace Vantrel::Platform
