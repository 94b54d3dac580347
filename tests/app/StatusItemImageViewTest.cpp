// The status item view: its three looks, the animation that finishes its
// cycle, light and dark images, clicks and drops.
#include <gtest/gtest.h>

#include "app/Images.h"
#include "app/StatusItemImageView.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/QtEvents.h"

using namespace Vantrel;
using namespace VantrelTest;

namespace {

// Moves a status item view through its numbered states and reads back the image it shows, with a
// test scheduler standing in for real time. A test builds an Icon, sets a state, and calls
// frames() to let frame periods pass; without that call no animation frame appears. Palette
// changes, clicks and drags take effect at once and need no scheduler step. The view reports
// through a raw delegate pointer to the Recorder, which counts presses and drags and keeps the
// dropped file lists in order.
struct Recorder : StatusItemImageViewDelegate {
  int clicks = 0, drags = 0;
  std::vector<std::vector<std::string>> files;
  void statusItemImageViewDidReceiveMouseDownEvent(StatusItemImageView&) override { ++clicks; }
  void statusItemImageViewDidReceiveDragEvent(StatusItemImageView&) override { ++drags; }
  void statusItemImageViewDidReceiveFiles(StatusItemImageView&, const std::vector<std::string>& p) override {
    files.push_back(p);
  }
};

// Member order matters here: the view's constructor takes t.scheduler, so t has to be built first,
// and it is then destroyed after the view.
struct Icon {
  AppTestEnvironment t;
  StatusItemImageView view;
  explicit Icon(bool animation = true) : view(QRect(0, 0, 24, 24), animation, t.scheduler) {
    // A fixed light palette keeps the expected image names independent of the desktop theme the
    // tests run under.
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, Qt::black);
    view.setPalette(light);
  }
  void frames(int n) { t.scheduler->advance(kStatusItemFramePeriod * n); }
};

// Pads the number to five decimal digits, so 9 becomes "V-icon2_00009".
QString frameName(int i) { return QString("V-icon2_%1").arg(i, 5, 10, QChar('0')); }

}  // namespace

TEST(StatusItemImageViewTest, ThreeStates) {
  struct Case {
    int64_t state;
    const char* image;  // after one frame period
    bool animating;
  } cases[] = {{1, "statusItemGreyedOut", false}, {2, "statusItemLightMode", false}, {3, "V-icon2_00000", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Icon icon;
    icon.view.setViewState(c.state);
    // One period is enough for state 3 to reach frame 0, and the two still states must look the
    // same after it as before.
    icon.frames(1);
    EXPECT_EQ(icon.view.currentImageName(), c.image);
    EXPECT_EQ(icon.view.isAnimating(), c.animating);
    EXPECT_FALSE(icon.view.currentImage().isNull());
  }
}

TEST(StatusItemImageViewTest, AnimationFinishesItsCycleAfterLeavingState3) {
  Icon icon;
  std::vector<QString> shown;
  icon.view.imageChanged = [&](const QPixmap&) { shown.push_back(icon.view.currentImageName()); };
  icon.view.setViewState(3);
  EXPECT_EQ(icon.t.scheduler->activeTimers(), 1u);
  icon.frames(10);
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown.back(), frameName(9));
  // Setting 3 again changes nothing: the counter runs on.
  icon.view.setViewState(3);
  // The index names the next frame to show, so after frames 0 to 9 it stands at 10.
  EXPECT_EQ(icon.view.animationIndex(), 10u);

  shown.clear();
  // Leaving state 3 must not deliver an image by itself, since the first one recorded after this
  // call is expected to be frame 10.
  icon.view.setViewState(2);
  // More periods than needed: frames 10 to 32 and the solid image use 24, and the other 16 must
  // bring nothing further.
  icon.frames(40);
  ASSERT_EQ(shown.size(), 24u);  // 23 more frames, then the solid image
  EXPECT_EQ(shown.front(), frameName(10));
  EXPECT_EQ(shown[22], frameName(32));
  EXPECT_EQ(shown.back(), "statusItemLightMode");
  EXPECT_FALSE(icon.view.isAnimating());
  EXPECT_EQ(icon.t.scheduler->activeTimers(), 0u);

  // Entering 3 again restarts at frame 0.
  icon.view.setViewState(3);
  icon.frames(1);
  EXPECT_EQ(icon.view.currentImageName(), frameName(0));
}

TEST(StatusItemImageViewTest, WithoutAnimationState3IsGreyedAndNoTimerRuns) {
  Icon icon(false);
  icon.view.setViewState(3);
  icon.frames(1);
  EXPECT_EQ(icon.view.currentImageName(), "statusItemGreyedOut");
  EXPECT_EQ(icon.t.scheduler->activeTimers(), 0u);
}

TEST(StatusItemImageViewTest, LightAndDarkImages) {
  Icon icon;
  icon.view.setViewState(2);
  struct Case {
    QColor window, text;
    const char* solid;
    bool dark;
  } cases[] = {{QColor(40, 40, 40), Qt::white, "statusItemDarkMode", true},
               {QColor(240, 240, 240), Qt::black, "statusItemLightMode", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.solid);
    QPalette pal;
    pal.setColor(QPalette::Window, c.window);
    pal.setColor(QPalette::WindowText, c.text);
    icon.view.setPalette(pal);
    EXPECT_EQ(icon.view.currentImageName(), c.solid);
    // Compared as QImage because QPixmap has no equality operator.
    EXPECT_TRUE(icon.view.currentImage().toImage() == vnt_imageNamed(c.solid).toImage());
    EXPECT_EQ(icon.view.greyedOutImageIsTemplate(), c.dark);
  }
  // Light and dark solid images differ, and all 33 frames exist (and no 34th).
  EXPECT_FALSE(vnt_imageNamed("statusItemDarkMode").toImage() == vnt_imageNamed("statusItemLightMode").toImage());
  for (int i = 0; i < kStatusItemAnimationFrames; ++i) EXPECT_FALSE(vnt_imageNamed(frameName(i)).isNull()) << i;
  // Frames are numbered from 0, so 32 is the last one and an unknown name gives a null pixmap.
  EXPECT_TRUE(vnt_imageNamed(frameName(33)).isNull());
}

TEST(StatusItemImageViewTest, ClicksDragsAndDrops) {
  Icon icon;
  Recorder r;
  icon.view.delegate = &r;
  icon.view.simulateClick();
  // A bare press without a release already counts as a click, just as simulateClick() does.
  sendPress(icon.view);
  EXPECT_EQ(r.clicks, 2);

  struct Case {
    std::vector<std::string> files;
  } cases[] = {{{"/tmp/one.wav", "/tmp/two.aif"}}, {{}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.size());
    // Resets the counters in place; the view's delegate pointer still refers to the same object.
    r = {};
    const auto data = dragData(c.files);
    EXPECT_TRUE(sendDragEnter(icon.view, *data));  // any drag opens the popover
    EXPECT_EQ(r.drags, 1);
    EXPECT_TRUE(sendDrop(icon.view, *data));
    // A drop without files is accepted like any other, but the delegate does not hear of it.
    EXPECT_EQ(r.files.size(), c.files.empty() ? 0u : 1u);
    if (!c.files.empty()) {
      EXPECT_EQ(r.files[0], c.files);
    }
  }
}
