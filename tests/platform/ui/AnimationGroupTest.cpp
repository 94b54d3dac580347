// The animation group on a manual clock: frames and opacities in between and
// at the end, one completion, and what stopping or a gone widget leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/linux/SchedulerAnimationGroup.h"
#include "tests/support/QtTestApplication.h"

using namespace Vantrel::Platform;
using std::chrono::milliseconds;

namespace {

struct Fixture {
  QApplication& app = VantrelTest::testApplication();
  std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
  std::unique_ptr<AnimationGroup> group = makeAnimationGroup(clock);
  QWidget parent;
  QWidget* a = new QWidget(&parent);
  QWidget* b = new QWidget(&parent);
  int completions = 0;
};

}  // namespace

TEST(AnimationGroupTest, StepsTogetherAndCompletesOnceAtTheEnd) {
  Fixture f;
  f.a->setGeometry(0, 0, 10, 10);
  f.group->slide(f.a, QRect(100, 40, 30, 10));
  f.group->fade(f.b, 0);
  f.group->start(milliseconds(800), [&] { ++f.completions; });
  EXPECT_TRUE(f.group->isRunning());
  struct Case {
    int ms;  // since the start
    int x, y, width;
    double opacity;
    int completions;
  };
  const Case cases[] = {
      {0, 0, 0, 10, 1.0, 0},       // nothing moves before the first step
      {400, 50, 20, 20, 0.5, 0},   // half way: eased, the middle is the middle
      {800, 100, 40, 30, 0.0, 1},  // the end: the final state, completed
      {2000, 100, 40, 30, 0.0, 1}, // and nothing after
  };
  int at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    f.clock->advance(milliseconds(c.ms - at));
    at = c.ms;
    EXPECT_EQ(f.a->x(), c.x);
    EXPECT_EQ(f.a->y(), c.y);
    EXPECT_EQ(f.a->width(), c.width);
    EXPECT_NEAR(widgetOpacity(f.b), c.opacity, 0.02);
    EXPECT_EQ(f.completions, c.completions);
  }
  EXPECT_FALSE(f.group->isRunning());
  EXPECT_EQ(f.clock->activeTimers(), 0u);
  // Back to opaque takes the effect off.
  setWidgetOpacity(f.b, 1);
  EXPECT_EQ(f.b->graphicsEffect(), nullptr);
}

TEST(AnimationGroupTest, StoppedDestroyedOrWidgetGoneNeverCompletes) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> interrupt;
    int x;  // where the first widget ends (it slides 0 -> 100)
  };
  const Case cases[] = {
      {"stopped", [](Fixture& f) { f.group->stop(); }, 50},
      {"group destroyed", [](Fixture& f) { f.group.reset(); }, 50},
      {"other widget gone", [](Fixture& f) { delete f.b; }, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.a->setGeometry(0, 0, 10, 10);
    f.group->slide(f.a, QRect(100, 0, 10, 10));
    f.group->slide(f.b, QRect(0, 100, 10, 10));
    f.group->start(milliseconds(800), [&] { ++f.completions; });
    f.clock->advance(milliseconds(400));
    c.interrupt(f);
    f.clock->advance(milliseconds(1000));
    EXPECT_EQ(f.a->x(), c.x);
    EXPECT_EQ(f.completions, c.x == 100 ? 1 : 0);
  }
}
