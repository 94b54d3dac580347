// The view toolkit: badges, level meter, frame animation, buttons with their
// styles and badges, drop targets, click-through views and unretained delegates.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QPainter>

#include <climits>
#include <cmath>

#include "app/Images.h"
#include "app/VNTBadgeView.h"
#include "app/VNTButton.h"
#include "app/VNTLabel.h"
#include "app/VNTView.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/Ink.h"
#include "tests/support/QtEvents.h"

using namespace Vantrel;
using namespace VantrelTest;

namespace {

// A null first image counts as different. Otherwise two images that both failed to load would
// compare equal and the checks using this would pass without an image.
bool sameImage(const QPixmap& a, const QPixmap& b) { return !a.isNull() && a.toImage() == b.toImage(); }

// Counts drag events and keeps one entry per drop, so a drop reported twice would show in the size
// of drops.
struct ViewDelegate : VNTViewDelegate {
  int drags = 0;
  std::vector<std::vector<std::string>> drops;
  void viewDidReceiveDroppedFiles(VNTView&, const std::vector<std::string>& paths) override { drops.push_back(paths); }
  void viewDidReceiveDraggingEvent(VNTView&) override { ++drags; }
};

// Does the same for the button's own delegate interface.
struct ButtonDelegate : VNTDropTargetButtonDelegate {
  int drags = 0;
  std::vector<std::vector<std::string>> drops;
  void dropTargetButtonDidReceiveDragEvent(VNTDropTargetButton&) override { ++drags; }
  void dropTargetButtonDidReceiveFiles(VNTDropTargetButton&, const std::vector<std::string>& p) override {
    drops.push_back(p);
  }
};

}  // namespace

TEST(VNTControlsTest, BadgeWidthsAndTexts) {
  testApplication();
  struct Case {
    int64_t value;
    int width;
    const char* text;
  } cases[] = {{0, 16, "0"}, {9, 16, "9"}, {10, 21, "10"}, {99, 21, "99"}, {100, 26, "99+"}, {250, 26, "99+"},
               {1000000, 26, "99+"}};
  // The width follows the number of digits shown: 16 for one, 21 for two and 26 for "99+", which
  // stands for anything from 100 up. In a view 40 high the ellipse of 16 starts at (40 - 16) / 2 =
  // 12.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    VNTBadgeView badge(QRect(0, 0, 26, 40), nullptr);
    badge.setBadgeValue(c.value);
    EXPECT_EQ(badge.ellipseRect(), QRect(0, 12, c.width, 16));
    EXPECT_EQ(badge.badgeText(), c.text);
    EXPECT_FALSE(badge.grab().isNull());
  }
  // A warning badge shows the triangle for positive values only.
  VNTBadgeView warning(QRect(0, 0, 16, 16), nullptr);
  warning.setIsWarning(true);
  warning.setBadgeValue(3);
  EXPECT_TRUE(warning.showsWarningTriangle());
  warning.setBadgeValue(0);
  EXPECT_FALSE(warning.showsWarningTriangle());
  // No height at all: still drawable.
  VNTBadgeView flat(QRect(0, 0, 26, 0), nullptr);
  flat.setBadgeValue(5);
  // The ellipse keeps its height of 16 even where the view has none.
  EXPECT_EQ(flat.ellipseRect().height(), 16);
}

TEST(VNTControlsTest, LevelMeterRisesSmoothlyFallsAtOnceAndSurvivesAnEmptyRange) {
  AppTestEnvironment t;
  VNTLevelView meter(t.scheduler);
  meter.resize(200, 20);
  meter.integerValue = 1000;
  // Each 30 ms step closes a twentieth of the gap to the target of 1000: 0 + 1000 / 20 = 50, then
  // 50 + 950 / 20 = 97.5.
  const double expected[] = {50, 97.5};
  for (double e : expected) {
    t.scheduler->advance(std::chrono::milliseconds(30));
    EXPECT_DOUBLE_EQ(meter.smoothedValue, e);
  }
  // Going down is not smoothed: a single step takes the meter from 97.5 to 0.
  meter.integerValue = 0;
  t.scheduler->advance(std::chrono::milliseconds(30));
  EXPECT_EQ(meter.smoothedValue, 0);

  // Set directly, without a step of the scheduler, so the fraction is tested apart from the
  // smoothing.
  meter.smoothedValue = 1000;
  EXPECT_DOUBLE_EQ(meter.fillFraction(), 1);
  // Full: as wide as the drawn rectangle, wider than the inset area.
  EXPECT_DOUBLE_EQ(meter.barRect(QRectF(0, 0, 200, 20)).width(), 200);

  // Equal limits would divide by zero and NaN would spread into the drawn rectangle, so both give
  // an empty bar. The first case is the ordinary one: 500 of 1000 is 0.5.
  struct Case {
    double min, max, smoothed, fraction;
  } cases[] = {{0, 1000, 500, 0.5}, {5, 5, 5, 0}, {0, 0, 1e300, 0}, {0, 1000, std::nan(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    meter.minValue = c.min;
    meter.maxValue = c.max;
    meter.smoothedValue = c.smoothed;
    EXPECT_DOUBLE_EQ(meter.fillFraction(), c.fraction);
    EXPECT_FALSE(meter.grab().isNull());
  }
}

TEST(VNTControlsTest, RoundingClampsInsteadOfOverflowing) {
  // Halves go up, also below zero: 2.5 gives 3 but -2.5 gives -2. Values outside the range of int
  // stop at its ends and NaN becomes 0, since a plain cast of any of these would be undefined.
  struct Case {
    double in;
    int out;
  } cases[] = {{2.5, 3}, {2.4, 2}, {-2.5, -2}, {1e12, INT_MAX}, {-1e12, INT_MIN}, {std::nan(""), 0},
               {INFINITY, INT_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vnt_roundedClamped<int>(c.in), c.out);
  }
}

TEST(VNTControlsTest, AnimationFrameFollowsProgressAndTime) {
  AppTestEnvironment t;
  VNTAnimation animation(std::chrono::milliseconds(1000), QEasingCurve::Linear, t.scheduler);
  // The number is padded to five digits, so the names run from V-icon2_00000 to V-icon2_00009.
  for (int i = 0; i < 10; ++i) animation.animationImages.push_back(vnt_imageNamed(QString("V-icon2_%1").arg(i, 5, 10, QChar('0'))));
  QLabel view;
  animation.animationImageView = &view;
  // The frame is the progress times the ten images, cut to a whole number: 0.95 gives 9. A
  // progress of 1 would give 10, one past the last image, so it goes back to frame 0, as do values
  // out of range and NaN.
  struct Case {
    float progress;
    int64_t frame;
  } cases[] = {{0.5f, 5}, {0.95f, 9}, {1.0f, 0}, {0.0f, 0}, {1.7f, 0}, {-0.3f, 0}, {std::nanf(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    animation.setCurrentProgress(c.progress);
    EXPECT_EQ(animation.currentFrame(), c.frame);
  }
  animation.startAnimation();
  // 456 of 1000 ms is a progress of 0.456, which falls in frame 4.
  t.scheduler->advance(std::chrono::milliseconds(456));
  EXPECT_EQ(animation.currentFrame(), 4);
  EXPECT_TRUE(sameImage(view.pixmap(), animation.animationImages[4]));
  // Now at 1056 ms, past the end: the animation has stopped by itself and shows its first frame
  // again.
  t.scheduler->advance(std::chrono::milliseconds(600));
  EXPECT_EQ(animation.currentFrame(), 0);
  EXPECT_FALSE(animation.isAnimating());
}

TEST(VNTControlsTest, ButtonStylesOnHoverAndPress) {
  testApplication();
  const QPixmap rest = vnt_imageNamed("tabBarFileDropUnselected");
  const QPixmap hover = vnt_imageNamed("tabBarFileDropMouseOver");
  const QPixmap pressed = vnt_imageNamed("tabBarFileDropSelected");
  // One row per pair of styles. As the expectations show, 0 changes nothing, 1 shades, 2 swaps the
  // image and 3, used for the mouse-over style, changes the text colour. A disabled button reacts
  // to neither mouse nor press.
  struct Case {
    uint64_t click, over;
    bool enabled;
    bool hoverImage, hoverShade, hoverText;  // under the mouse
    bool pressImage, pressShade;             // while pressed
    int actions;                             // after press and release
  } cases[] = {
      {0, 0, true, false, false, false, false, false, 1},  {1, 1, true, false, true, false, false, true, 1},
      {2, 2, true, true, false, false, true, false, 1},    {0, 3, true, false, false, true, false, false, 1},
      {2, 2, false, false, false, false, false, false, 0}, {1, 1, false, false, false, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.click << "/" << c.over << (c.enabled ? "" : " disabled"));
    VNTButton button;
    button.resize(72, 44);
    button.setTitle("Go");
    // All images and colours are set in every case, so what shows depends on the styles alone. The
    // styles have to be set after them, because setting a mouse-over image or a text colour also
    // changes the mouse-over style.
    button.setDefaultImage(rest);
    button.setMouseOverImage(hover);
    button.setClickedImage(pressed);
    button.setTextColor(Qt::black);
    button.setMouseOverTextColor(Qt::red);
    button.setClickStyle(c.click);
    button.setMouseOverStyle(c.over);
    button.tag = 42;
    int actions = 0, tag = 0;
    button.action = [&](VNTButton& sender) {
      ++actions;
      tag = sender.tag;
    };
    button.setEnabled(c.enabled);

    sendEnter(button);
    EXPECT_EQ(sameImage(button.currentImage(), hover), c.hoverImage);
    EXPECT_EQ(button.isHighlighted(), c.hoverShade);
    EXPECT_EQ(button.titleLabel()->palette().color(QPalette::WindowText) == QColor(Qt::red), c.hoverText);
    // Leaving has to restore the resting look before the press, or the press checks would see what
    // the mouse-over left behind.
    sendLeave(button);
    EXPECT_TRUE(sameImage(button.currentImage(), rest));
    EXPECT_FALSE(button.isHighlighted());

    sendPress(button);
    EXPECT_EQ(sameImage(button.currentImage(), pressed), c.pressImage);
    EXPECT_EQ(button.isHighlighted(), c.pressShade);
    // Press styles send the action on release wherever the pointer is.
    sendRelease(button, c.click == 0 ? QPointF(10, 10) : QPointF(500, 500));
    EXPECT_TRUE(sameImage(button.currentImage(), rest));
    EXPECT_EQ(actions, c.actions);
    // Without an action the tag was never copied and is still 0.
    if (c.actions) {
      EXPECT_EQ(tag, 42);
    }
  }
}

TEST(VNTControlsTest, LastStyleSetterDecidesTheHoverAndReEnablingClearsTheShade) {
  testApplication();
  // The same two setters in opposite order: the text colour comes last on a, the image last on b.
  VNTButton a, b;
  a.setMouseOverImage(vnt_imageNamed("warning_triangle"));
  a.setTextColor(Qt::black);
  b.setTextColor(Qt::black);
  b.setMouseOverImage(vnt_imageNamed("warning_triangle"));
  EXPECT_EQ(a.mouseOverStyle(), VNTButtonStyleText);
  EXPECT_EQ(b.mouseOverStyle(), VNTButtonStyleImage);

  VNTButton shaded;
  shaded.setBackgroundColor(Qt::white);
  shaded.setMouseOverStyle(VNTButtonStyleHighlight);
  sendEnter(shaded);
  ASSERT_TRUE(shaded.isHighlighted());
  // Disabled while the mouse is still over it, and no leave event follows. The shade has to go
  // with the change of state, or it would stay after the button is enabled again.
  shaded.setEnabled(false);
  shaded.setEnabled(true);
  EXPECT_FALSE(shaded.isHighlighted());
  // The title label lets clicks through to the button.
  EXPECT_TRUE(shaded.titleLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(VNTControlsTest, ButtonBadgePlacement) {
  testApplication();
  VNTButton button;
  button.resize(72, 44);
  button.setBadgeOffset({-7, -12});
  // The steps run on one button, so the badge appears, hides and appears again. Zero and negative
  // values hide it.
  struct Step {
    int64_t value;
    bool shown;
  } steps[] = {{0, false}, {5, true}, {0, false}, {7, true}, {-3, false}, {12, true}, {3, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.value);
    button.setBadgeValue(s.value);
    // There may be no badge view before the first positive value, so the pointer is tested before
    // it is asked.
    EXPECT_EQ(button.badgeView() && button.badgeView()->isVisibleTo(&button), s.shown);
    // Without a title to move aside, the label stays centred whether or not the badge shows.
    EXPECT_EQ(button.titleLabel()->geometry(), button.centeredTitleFrame());
    if (s.shown) {
      // No title: at the right edge, moved by the offset once however often the value changed.
      EXPECT_EQ(button.badgeView()->geometry(), QRect(72 - 26 - 7, -12, 26, 44));
      EXPECT_EQ(button.badgeView()->badgeValue(), s.value);
    }
  }
  // Warning: a 16 by 16 badge centred vertically, showing no number.
  button.setBadgeValue(7);
  button.setBadgeIsWarning(true);
  // The place works out at x = 72 - 26 - 7 = 39 and y = 14 - 12 = 2. The x still allows for the
  // full badge width of 26, although the warning is 16 wide.
  EXPECT_EQ(button.badgeView()->geometry(), QRect(72 - 26 - 7, (44 - 16) / 2 - 12, 16, 16));
  EXPECT_TRUE(button.badgeView()->showsWarningTriangle());

  // With a title the badge follows the text and the title moves left.
  VNTButton titled;
  titled.resize(120, 30);
  titled.setTitle("Uploads");
  titled.setBadgeValue(12);
  // Measured with the label's own font, so the expected place does not depend on which font the
  // machine has.
  const double t = QFontMetricsF(titled.titleLabel()->font()).horizontalAdvance("Uploads");
  // A badge of two digits is 21 wide. Text centred in 120 ends at (t + 120) / 2, and the badge
  // starts 10 to the left of that. The title moves 11 to the left, which leaves about one pixel
  // between them.
  EXPECT_EQ(titled.badgeView()->x(), int(std::round((t + 120 - 21 + 1) / 2)));
  EXPECT_EQ(titled.titleLabel()->x(), titled.centeredTitleFrame().x() - 11);
  // The offset is applied once, not again at every new value.
  titled.setBadgeOffset({0, -5});
  const QRect placed = titled.badgeView()->geometry();
  // 13 and 12 are equally wide, so the badge should return to exactly the same place. Adding the
  // offset at each change would bring y from -5 to -15.
  titled.setBadgeValue(13);
  titled.setBadgeValue(12);
  EXPECT_EQ(titled.badgeView()->geometry(), placed);
  EXPECT_EQ(placed.y(), -5);
  // Once the badge is gone the title goes back to the centre.
  titled.setBadgeValue(0);
  EXPECT_EQ(titled.titleLabel()->geometry(), titled.centeredTitleFrame());
}

TEST(VNTControlsTest, DropsOnViewsAndDropTargetButtons) {
  testApplication();
  // The second name has a space, which must arrive unchanged.
  const std::vector<std::string> files{"/tmp/a.wav", "/tmp/b c.aif"};
  struct Case {
    bool dropTarget;
    bool withFiles;
    bool entered;  // drag accepted at entry
    bool told;     // delegate got the files
  } cases[] = {{true, true, true, true}, {true, false, true, false}, {false, true, false, false}};
  // A drop target accepts a drag at entry even without files; the delegate hears of the drag, but
  // a drop without files tells it nothing. A view that is no drop target refuses at entry, so no
  // drop is sent to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dropTarget << c.withFiles);
    VNTView view;
    view.resize(100, 100);
    ViewDelegate d;
    view.delegate = &d;
    view.setDropTarget(c.dropTarget);
    const auto data = dragData(c.withFiles ? files : std::vector<std::string>{});
    EXPECT_EQ(sendDragEnter(view, *data), c.entered);
    EXPECT_EQ(view.showDropTarget(), c.entered);
    EXPECT_EQ(d.drags, c.entered ? 1 : 0);
    if (c.entered) {
      EXPECT_TRUE(sendDrop(view, *data));
      // The drop must also take the marking away, or the view would go on looking like a target.
      EXPECT_FALSE(view.showDropTarget());
    }
    EXPECT_EQ(d.drops.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(d.drops[0], files);
    }
  }
  for (bool withFiles : {true, false}) {
    SCOPED_TRACE(withFiles);
    // This kind of button takes drags from the start, with no setDropTarget() call, and like the
    // view it reports no empty drops.
    VNTDropTargetButton button;
    button.resize(72, 44);
    ButtonDelegate d;
    button.delegate = &d;
    const auto data = dragData(withFiles ? files : std::vector<std::string>{});
    EXPECT_TRUE(sendDragEnter(button, *data));
    EXPECT_EQ(d.drags, 1);
    EXPECT_TRUE(sendDrop(button, *data));
    EXPECT_EQ(d.drops.size(), withFiles ? 1u : 0u);
  }
}

TEST(VNTControlsTest, DelegateGoneReadsAsNull) {
  testApplication();
  VNTView view;
  view.setDropTarget(true);
  {
    // The delegate lives in this block alone. The view does not own it and has to notice its end,
    // so that the pointer reads as null afterwards instead of dangling.
    ViewDelegate d;
    view.delegate = &d;
    EXPECT_TRUE(view.delegate == &d);
  }
  EXPECT_FALSE(view.delegate);
  const auto data = dragData({"/tmp/x"});
  // Without a delegate the drag and the drop are still accepted; there is just nobody to tell.
  EXPECT_TRUE(sendDragEnter(view, *data));
  EXPECT_TRUE(sendDrop(view, *data));
}

TEST(VNTControlsTest, ClickThroughViewsAndModifierKeys) {
  testApplication();
  VNTView view;
  view.resize(100, 100);
  auto* under = new QWidget(&view);
  under->setGeometry(0, 0, 50, 50);
  // Created after its sibling, so it lies on top and takes the hit at (10, 10) although both cover
  // that point.
  auto* over = new QWidget(&view);
  over->setGeometry(0, 0, 100, 100);
  view.show();
  EXPECT_EQ(view.hitTest({10, 10}), over);
  // The listed view now gets the hits through the one above it, but only within its own 50 by 50.
  // At (80, 80) the upper view still answers.
  view.setClickThroughViews({under});
  EXPECT_EQ(view.hitTest({10, 10}), under);
  EXPECT_EQ(view.hitTest({80, 80}), over);

  struct Flags : VNTResponderViewDelegate {
    std::vector<Qt::KeyboardModifiers> seen;
    void responderViewFlagsChanged(VNTResponderView&, Qt::KeyboardModifiers m) override { seen.push_back(m); }
  } flags;
  VNTResponderView responder;
  responder.responderDelegate = &flags;
  // The event itself carries no modifier, so the Shift reported to the delegate has to be worked
  // out from the key.
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);  // Qt reports the state after the press
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(&responder, &shift);
  // An ordinary letter changes no modifier and adds nothing to seen.
  QApplication::sendEvent(&responder, &letter);
  ASSERT_EQ(flags.seen.size(), 1u);
  EXPECT_EQ(flags.seen[0], Qt::ShiftModifier);
  EXPECT_FALSE(shift.isAccepted());  // passed on to the next responder
}

// The title shows in its colour on screen, at rest and under the mouse.
TEST(VNTControlsTest, TitlePaintsInItsTextColour) {
  testApplication();
  // Counts pixels of exactly this colour. Smoothed edges blend with the background and do not
  // match, so the threshold of 10 asks for just a few fully inked ones.
  auto count = [](const QImage& image, const QColor& ink) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == ink;
    return n;
  };
  VNTButton button;
  button.resize(160, 30);
  button.setTitle("DOWNLOADS");
  button.setTextColor(QColor(0, 160, 0));
  button.setMouseOverTextColor(QColor(220, 0, 0));
  EXPECT_GT(count(button.grab().toImage(), QColor(0, 160, 0)), 10);
  sendEnter(button);
  const QImage hovered = button.grab().toImage();
  EXPECT_GT(count(hovered, QColor(220, 0, 0)), 10);
  // None of the resting colour may be left, which would mean that the title was drawn twice or the
  // old one not cleared.
  EXPECT_EQ(count(hovered, QColor(0, 160, 0)), 0);
}

TEST(VNTControlsTest, PopUpShowsItsWholeBezelAtThePanesSize) {
  testApplication();
  VNTPopUpButtonCell popup;
  popup.addItem("My workspace");
  popup.resize(320, 20);  // the file-drop pane's pop-up
  const QImage image = popup.grab().toImage();
  // The bezel's frame is drawn all round: grey on the last row and column,
  // not cut off by the control's edge.
  auto grey = [&](int x, int y) {
    // Clearly darker than white and almost without colour: (200, 200, 200) passes, while white
    // fails the first test and a blue focus frame the second.
    const QColor c = image.pixelColor(x, y);
    return c.red() < 235 && std::abs(c.red() - c.blue()) < 12;
  };
  // One point each on the bottom, right and top edge. The bottom and right ones come from the
  // image's real size, so the check still meets the last row and column if the size changes.
  EXPECT_TRUE(grey(160, image.height() - 1));
  EXPECT_TRUE(grey(image.width() - 1, 10));
  EXPECT_TRUE(grey(160, 0));
}

// Names in rows come from outside: a name that looks like markup is shown as
// the characters it is, never read as markup (an empty <i></i> would draw
// nothing at all).
TEST(VNTControlsTest, RowLabelsDrawMarkupAsText) {
  QApplication& app = testApplication();
  (void)app;
  QWidget parent;
  parent.resize(200, 40);
  QLabel* label = vnt_rowLabel(&parent, 13, Qt::black, true);
  label->setText("<i></i>");
  label->setGeometry(0, 0, 200, 40);
  // Lets show() go through layout and styling without putting a window on the screen.
  parent.setAttribute(Qt::WA_DontShowOnScreen);
  parent.show();
  EXPECT_GT(VantrelTest::darkPixels(label->grab().toImage()), 20) << "nothing drawn: the text was read as markup";
}

// Tool tips carry names from outside: a name that looks like markup is shown
// as its text, its tags drawn, not laid out as markup.
TEST(VNTControlsTest, ToolTipsShowMarkupAsText) {
  testApplication();
  QWidget widget;
  widget.resize(100, 30);
  widget.setAttribute(Qt::WA_DontShowOnScreen);
  widget.show();
  // Sets the tip, sends the event Qt sends when the mouse rests on a widget, and counts the dark
  // pixels of the tip that comes up. The result is -1 if none is found, which differs from a tip
  // that is there but empty.
  auto ink = [&](const QString& text) {
    vnt_setPlainToolTip(&widget, text);
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), widget.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&widget, &help);
    int dark = -1;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // The tip is a top-level window of a class private to Qt, so it can be found by its class
      // name but not by a type.
      if (!w->inherits("QTipLabel") || !w->isVisible()) continue;
      dark = VantrelTest::darkPixels(w->grab().toImage(), 128);
    }
    QToolTip::hideText();
    return dark;
  };
  const int plain = ink("Synth One");
  const int marked = ink("<b>Synth</b><br>One");
  // Checked first because the comparison below would pass for nearly any value if this count were
  // 0 or -1. With 100 dark pixels here, the marked text would need more than 150.
  ASSERT_GT(plain, 0) << "no tip shown";
  // Thirteen more characters drawn; read as markup it would be the two words.
  EXPECT_GT(marked, plain * 3 / 2);
  // Whatever is done to show the text literally must not change what toolTip() returns.
  EXPECT_EQ(widget.toolTip(), "<b>Synth</b><br>One");  // the text as given
}
