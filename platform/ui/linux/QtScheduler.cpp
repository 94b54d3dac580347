/*
 * Runs delayed, repeating and queued tasks on the event loop of the application object. A timer
 * handle and the slot of its QTimer share one state, so dropping the handle does not cancel the
 * timer: a one-time task still fires, and a repeating one goes on until invalidate(). post() uses
 * no timer and queues the call straight to the application object.
 */
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "platform/ui/linux/QtScheduler.h"

namespace Vantrel::Platform {
namespace {

// Shared by the handle and the Qt timer's slot, so either may go first.
struct TimerState {
  QPointer<QTimer> timer;
  std::chrono::milliseconds period{0};
  bool repeats = false;
  bool valid = true;
};

class QtTimer : public Timer {
 public:
  QtTimer(std::chrono::milliseconds delay, bool repeats, std::function<void()> task)
      : state_(std::make_shared<TimerState>()) {
    state_->timer = new QTimer(QCoreApplication::instance());
    state_->period = delay;
    state_->repeats = repeats;
    // Single shot even when repeating: the slot re-arms it with the period, so setFireDate() moves
    // one firing without changing the period of those after it.
    state_->timer->setSingleShot(true);
    QObject::connect(state_->timer, &QTimer::timeout, state_->timer,
                     [state = state_, task = std::move(task)] {
                       if (!state->valid) return;
                       if (state->repeats) {
                         // Armed before the task runs, so a task that calls invalidate() or
                         // setFireDate() on its own timer has the last word.
                         state->timer->start(static_cast<int>(state->period.count()));
                       } else {
                         // Cleared before the task, which therefore already sees isValid() as
                         // false.
                         state->valid = false;
                         state->timer->deleteLater();
                       }
                       task();
                     });
    state_->timer->start(static_cast<int>(delay.count()));
  }
  void invalidate() override {
    if (!state_->valid) return;
    state_->valid = false;
    // Stopped now: a due timeout must not run before the deferred delete.
    if (state_->timer) {
      state_->timer->stop();
      state_->timer->deleteLater();
    }
  }
  bool isValid() const override { return state_->valid; }
  void setFireDate(TimePoint when) override {
    if (!state_->valid || !state_->timer) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    // A date 40 ms in the past gives max(0, -40) = 0, which fires on a coming pass of the event
    // loop, not inside this call.
    state_->timer->start(static_cast<int>(std::max<long long>(0, ms)));
  }

 private:
  std::shared_ptr<TimerState> state_;
};

class QtScheduler : public Scheduler {
 public:
  TimePoint now() const override { return Clock::now(); }
  std::shared_ptr<Timer> scheduleTimer(std::chrono::milliseconds delay, bool repeats,
                                       std::function<void()> task) override {
    return std::make_shared<QtTimer>(delay, repeats, std::move(task));
  }
  void post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

}  // namespace

std::shared_ptr<Scheduler> makeMainLoopScheduler() { return std::make_shared<QtScheduler>(); }

}  // namespace Vantrel::Platform
