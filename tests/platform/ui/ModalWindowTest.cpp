/*
 * Runs alert windows, plain modal windows and a popover, and checks what they report as well as
 * the Qt window underneath. A modal session here polls on a ManualScheduler, so an answer given to
 * the window stays unreported until the test advances the clock. The order is therefore: start the
 * session, act on the window, advance, then look at the answer. The popover test uses no session;
 * it changes the level of a shown window and counts hide events meanwhile.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <optional>

#include "platform/ui/Alert.h"
#include "platform/ui/ViewAdditions.h"
#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/linux/QtModalWindow.h"
#include "platform/ui/linux/QtPopover.h"
#include "tests/support/QtTestApplication.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;

// The Qt window behind a modal window's content.
QWidget* windowOf(ModalWindow& w) { return w.contentView() ? w.contentView()->window() : nullptr; }

TEST(ModalWindowTest, AlertRunsWithoutBlockingAndAnswersByItsButtonsOrTheDesktopsClose) {
  VantrelTest::testApplication();
  struct Case {
    const char* name;
    const char* button;  // nullptr: the desktop closes the window
    int expected;
    bool returnKey = false;  // Return pressed on `button` instead of a click
  } cases[] = {
      {"default button", "alertDefaultButton", kAlertDefaultReturn},
      {"alternate button", "alertAlternateButton", kAlertAlternateReturn},
      {"closed by the desktop", nullptr, kAlertDefaultReturn},
      {"Return with the alternate button focused", "alertAlternateButton", kAlertDefaultReturn, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ModalWindow> window = makeModalWindow();
    vnt_setAlertContent(*window, {"Uninstall All Products", "No", "Yes", "Would you like to remove them?"});
    ASSERT_NE(window->contentView(), nullptr);
    EXPECT_EQ(window->contentView()->findChild<QLabel*>("alertMessage")->text(), "Uninstall All Products");
    EXPECT_EQ(window->contentView()->findChild<QLabel*>("alertInformative")->text(), "Would you like to remove them?");
    std::optional<int> answer;
    vnt_runAsyncModalSession(scheduler, window, [&](int r) { answer = r; });
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(windowOf(*window)->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(windowOf(*window)->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    scheduler->advance(1s);  // the loop goes on; no answer yet
    EXPECT_FALSE(answer);
    if (c.button && c.returnKey) {
      // The key goes straight to the alternate button, yet the default code is expected: Return
      // belongs to the default button even while another one has the focus.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(window->contentView()->findChild<QPushButton*>(c.button), &press);
    } else if (c.button) {
      window->contentView()->findChild<QPushButton*>(c.button)->click();
    } else {
      QCloseEvent close;
      // sendEvent delivers the close before it returns, so the window's visibility can be checked
      // on the next line without running the event loop.
      QApplication::sendEvent(windowOf(*window), &close);
      EXPECT_TRUE(window->isVisible());  // the session decides, not the desktop
    }
    EXPECT_FALSE(answer);  // the next poll reports it
    // One poll interval is enough for the session to pick up the code that the click, key or close
    // left behind.
    scheduler->advance(100ms);
    EXPECT_EQ(answer, std::optional<int>(c.expected));
    // The completion above just stores the answer, so leaving the session and closing the window
    // are the caller's steps. Ending the session must also take the application modality off
    // again, or other windows would stay blocked.
    window->endModalSession();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(windowOf(*window)->windowModality(), Qt::NonModal);
  }
}

// A bare QWidget as content brings no close response with it, unlike the alert content. The
// desktop's close then has no code to answer with, and a full second of polls must find nothing.
// The later answer is 0, which the optional keeps apart from no answer at all.
TEST(ModalWindowTest, WindowWithoutACloseResponseStaysUntilAnswered) {
  VantrelTest::testApplication();
  auto scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<ModalWindow> window = makeModalWindow();
  window->setContentView(new QWidget);
  std::optional<int> answer;
  vnt_runAsyncModalSession(scheduler, window, [&](int r) { answer = r; });
  QCloseEvent close;
  QApplication::sendEvent(windowOf(*window), &close);
  scheduler->advance(1s);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(window->isVisible());
  window->stopModalWithCode(0);
  scheduler->advance(100ms);
  EXPECT_EQ(answer, std::optional<int>(0));
}

TEST(ModalWindowTest, WindowDestroyedBeforeItAnswersEndsThePollingWithoutACompletion) {
  VantrelTest::testApplication();
  auto scheduler = std::make_shared<ManualScheduler>();
  std::shared_ptr<ModalWindow> window = makeModalWindow();
  window->setContentView(new QWidget);
  bool completed = false;
  vnt_runAsyncModalSession(scheduler, window, [&](int) { completed = true; });
  scheduler->advance(300ms);
  // This drops the test's own reference while the session is still polling. A session that held a
  // strong reference would keep the window alive and its timer active, so the timer count of 0
  // below depends on the session not owning the window.
  window.reset();
  scheduler->advance(1s);
  EXPECT_FALSE(completed);
  EXPECT_EQ(scheduler->activeTimers(), 0u);
}

// Never hidden on the way: a transient popover that hides closes.
TEST(ModalWindowTest, PopoverLevelDecidesStayingOnTopAndAShownPopoverStaysPut) {
  VantrelTest::testApplication();
  auto popover = makePopover();
  QWidget content;
  content.setFixedSize(200, 100);
  popover->setContentView(&content);
  popover->showRelativeTo(QRect(400, 0, 24, 24), RectEdge::MaxY);
  const QRect frame = popover->frame();
  QWidget* window = content.window();
  EXPECT_EQ(popover->level(), kPopUpMenuWindowLevel);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  struct Case {
    int level;
    bool onTop;
  } cases[] = {{kFloatingWindowLevel, false}, {kPopUpMenuWindowLevel, true}, {kNormalWindowLevel, false}};
  int hides = 0;
  struct HideCounter : QObject {
    int& n;
    explicit HideCounter(int& count) : n(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide) ++n;
      return false;
    }
  } counter(hides);
  // The filter goes on after the popover is shown, so it counts what the level changes cause. It
  // returns false to let each event through to the window.
  window->installEventFilter(&counter);
  // The popover starts on top at the pop-up level, so these cases flip the flag at every step:
  // off, on, off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    popover->setLevel(c.level);
    EXPECT_EQ(popover->level(), c.level);
    EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.onTop);
    ASSERT_NE(window->windowHandle(), nullptr);
    // The widget's flags and the native window's flags are separate copies.
    // QWidget::setWindowFlags hides a shown window, while a change to the QWindow alone could
    // leave the widget's copy stale, so both are compared and hides are counted.
    EXPECT_EQ(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), c.onTop);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->frame(), frame);
  }
  EXPECT_EQ(hides, 0);
  window->removeEventFilter(&counter);
  popover->performClose();
  // The content is a stack object and a Qt parent deletes its children, so it is taken out of the
  // popover before the two are destroyed.
  popover->setContentView(nullptr);
  content.setParent(nullptr);
}

}  // namespace
