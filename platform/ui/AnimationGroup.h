#pragma once
// Animations that run together over one duration: each slides a widget to a
// frame or fades it to an opacity (0 to 1). The steps are driven by the main
// loop's Scheduler, so a test's manual clock drives them too.
//
// Main thread only. `completion` runs once, on the main thread, after the last
// step has put every widget in its final state; stop() ends the group where it
// is without it, and so does destroying the group. A widget that goes away
// meanwhile is left out.
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/ui/Scheduler.h"

namespace Vantrel::Platform {

class AnimationGroup {
 public:
  virtual ~AnimationGroup() = default;
  // What start() will animate, from where the widget is when it starts.
  virtual void slide(QWidget* widget, QRect frame) = 0;
  virtual void fade(QWidget* widget, double opacity) = 0;
  virtual void start(std::chrono::milliseconds duration, std::function<void()> completion) = 0;
  virtual void stop() = 0;
  virtual bool isRunning() const = 0;
};

// A widget's opacity as fade() leaves it (1 when it never faded).
double widgetOpacity(const QWidget* widget);
// Sets it at once: 1 takes the effect off again, so an opaque widget paints plainly.
void setWidgetOpacity(QWidget* widget, double opacity);

}  // namespace Vantrel::Platform
