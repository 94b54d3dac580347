/*
 * Timers and posted tasks wait in two separate lists, and advance() interleaves them: posted work
 * first, then one due timer, then whatever that timer posted, before the next timer is chosen.
 * Callers share each Entry as a Timer, so cancelling or moving it takes effect when advance() next
 * looks.
 */
#include "platform/ui/fake/ManualScheduler.h"

#include <algorithm>

namespace Vantrel::Platform {

struct ManualScheduler::Entry : Timer {
  TimePoint due;
  std::chrono::milliseconds period{0};
  bool repeats = false;
  bool valid = true;
  std::function<void()> task;
  // Only a mark; advance() drops the entry at the start of its next round.
  void invalidate() override { valid = false; }
  bool isValid() const override { return valid; }
  void setFireDate(TimePoint when) override { due = when; }
};

ManualScheduler::ManualScheduler(TimePoint start) : now_(start) {}

std::shared_ptr<Timer> ManualScheduler::scheduleTimer(std::chrono::milliseconds delay, bool repeats,
                                                      std::function<void()> task) {
  auto e = std::make_shared<Entry>();
  e->due = now_ + delay;
  e->period = delay;
  e->repeats = repeats;
  e->task = std::move(task);
  timers_.push_back(e);
  return e;
}

void ManualScheduler::post(std::function<void()> task) {
  MutexLock lock(posted_mutex_);
  posted_.push_back(std::move(task));
}

void ManualScheduler::runPending() {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      MutexLock lock(posted_mutex_);
      // Tasks run after the lock is released, so they may call post() themselves; the next round
      // picks those up.
      batch.swap(posted_);
    }
    if (batch.empty()) return;
    for (auto& t : batch) t();
  }
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
  const TimePoint end = now_ + by;
  runPending();
  for (;;) {
    std::erase_if(timers_, [](const auto& e) { return !e->valid; });
    std::shared_ptr<Entry> next;
    for (auto& e : timers_) {
      // With equal due times the strict comparison keeps the timer scheduled first.
      if (e->due <= end && (!next || e->due < next->due)) next = e;
    }
    if (!next) break;
    // setFireDate() may name a time already past; the clock must not go back for it.
    now_ = std::max(now_, next->due);
    if (next->repeats) {
      // Set before the task runs, so the task can still change or cancel its next turn. A 10 ms
      // period under advance(25ms) fires at 10 and 20 and is next due at 30.
      next->due = now_ + next->period;
    } else {
      next->valid = false;
    }
    auto task = next->task;
    task();
    runPending();
  }
  now_ = end;
}

size_t ManualScheduler::activeTimers() const {
  return std::count_if(timers_.begin(), timers_.end(), [](const auto& e) { return e->valid; });
}

}  // namespace Vantrel::Platform
