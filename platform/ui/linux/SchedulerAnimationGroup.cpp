/*
 * Moves and fades a set of widgets together on one repeating scheduler timer. slide() and fade()
 * queue targets, start() takes the widgets' present values as the starting point, and step() sets
 * them from the elapsed time until the end, when the queue is emptied and the completion runs.
 * stop() leaves the widgets as they are, keeps the queue and drops the completion uncalled.
 */
#include "platform/ui/linux/SchedulerAnimationGroup.h"

#include <QGraphicsOpacityEffect>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Vantrel::Platform {

double widgetOpacity(const QWidget* widget) {
  auto* effect = widget ? qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()) : nullptr;
  return effect ? effect->opacity() : 1.0;
}

void setWidgetOpacity(QWidget* widget, double opacity) {
  if (!widget) return;
  // NaN is caught first because std::clamp would let it through; it counts as fully opaque.
  opacity = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (opacity >= 1.0) {
    // Full opacity is stored as having no effect, which widgetOpacity() reads back as 1.0, and
    // spares the widget the effect's extra painting.
    if (effect) widget->setGraphicsEffect(nullptr);
    return;
  }
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    // Any other kind of effect on the widget fails the cast above and is replaced here, as a
    // widget has one effect at most.
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

namespace {

inline constexpr std::chrono::milliseconds kStep(16);

class SchedulerAnimationGroup : public AnimationGroup {
 public:
  explicit SchedulerAnimationGroup(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
  ~SchedulerAnimationGroup() override {
    *alive_ = false;
    stop();
  }

  void slide(QWidget* widget, QRect frame) override {
    Item item;
    item.widget = widget;
    item.to = frame;
    items_.push_back(item);
  }
  void fade(QWidget* widget, double opacity) override {
    Item item;
    item.widget = widget;
    item.fades = true;
    item.toOpacity = opacity;
    items_.push_back(item);
  }

  void start(std::chrono::milliseconds duration, std::function<void()> completion) override {
    // A restart drops the earlier completion, but entries not yet finished stay queued and run
    // again from where their widgets are now.
    stop();
    completion_ = std::move(completion);
    for (Item& item : items_) {
      if (!item.widget) continue;
      if (item.fades)
        item.fromOpacity = widgetOpacity(item.widget);
      else
        item.from = item.widget->geometry();
    }
    began_ = scheduler_->now();
    // At least 1 ms, since step() divides by it.
    duration_ = std::max(duration, std::chrono::milliseconds(1));
    // The task keeps its own share of the flag, so it can check that the group still exists before
    // it touches `this`.
    auto alive = alive_;
    timer_ = scheduler_->scheduleTimer(kStep, true, [this, alive] {
      if (*alive) step();
    });
  }

  void stop() override {
    if (timer_) timer_->invalidate();
    timer_.reset();
    completion_ = nullptr;
  }

  bool isRunning() const override { return timer_ != nullptr; }

 private:
  struct Item {
    QPointer<QWidget> widget;
    QRect to, from;
    bool fades = false;
    double toOpacity = 1, fromOpacity = 1;
  };

  void step() {
    const double t = std::clamp(std::chrono::duration<double>(scheduler_->now() - began_) / duration_, 0.0, 1.0);
    const double e = t < 1 ? 0.5 - 0.5 * std::cos(t * M_PI) : 1.0;  // ease in and out
    // Going from 100 to 200 at t = 0.25, e is about 0.146 and the result 114.6 rounds to 115. At
    // the end e is exactly 1, so the target is met.
    auto mix = [e](int a, int b) { return int(std::lround(a + (b - a) * e)); };
    for (const Item& item : items_) {
      if (!item.widget) continue;
      if (item.fades) {
        setWidgetOpacity(item.widget, item.fromOpacity + (item.toOpacity - item.fromOpacity) * e);
      } else {
        item.widget->setGeometry(mix(item.from.x(), item.to.x()), mix(item.from.y(), item.to.y()),
                                 mix(item.from.width(), item.to.width()), mix(item.from.height(), item.to.height()));
      }
    }
    if (t < 1) return;
    // Taken out before stop(), which clears it. The queue is emptied before the call so that the
    // completion can fill it anew, and no member is touched afterwards.
    auto done = std::move(completion_);
    stop();
    items_.clear();
    if (done) done();  // may start this group again
  }

  std::shared_ptr<Scheduler> scheduler_;
  std::vector<Item> items_;
  std::function<void()> completion_;
  std::shared_ptr<Timer> timer_;
  TimePoint began_;
  std::chrono::duration<double> duration_{1};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<AnimationGroup> makeAnimationGroup(std::shared_ptr<Scheduler> scheduler) {
  return std::make_unique<SchedulerAnimationGroup>(std::move(scheduler));
}

}  // namespace Vantrel::Platform
