#include "platform/notify/linux/StatusItemNotificationCenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/fake/RecordingUi.h"
#include "tests/support/QtEvents.h"
#include "tests/support/QtTestApplication.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;

inline constexpr const char* kShown = "Notification shown as the status item's message";
inline constexpr const char* kNotShown = "Notification not shown: no notification service and no tray";
inline constexpr const char* kBeside = "Notification shown beside the status item's window";

struct Clicks : UserNotificationCenterDelegate {
  void didActivateNotification(const UserNotification& n, bool actionButton) override {
    titles.push_back(n.title);
    actionButtons += actionButton;
  }
  std::vector<std::string> titles;
  int actionButtons = 0;
};

struct Centre {
  QApplication& application = VantrelTest::testApplication();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  std::vector<std::string> log;
  std::optional<StatusItemNotificationCenter> centre{
      std::in_place, scheduler, [this](const std::string& line) { log.push_back(line); }};
  RecordingStatusItem item;
  Clicks clicks;

  void schedule(const std::string& title, std::chrono::seconds in) {
    auto n = std::make_shared<UserNotification>();
    n->title = title;
    n->informativeText = title + " text";
    n->deliveryDate = scheduler->now() + in;
    centre->scheduleNotification(n);
  }
  // The notice on screen as "title | text", or "" when none is.
  std::string notice() const {
    QWidget* w = centre->noticeWindow();
    if (!w) return "";
    auto* title = w->findChild<QLabel*>(kNoticeTitleName);
    auto* text = w->findChild<QLabel*>(kNoticeTextName);
    return title->text().toStdString() + " | " + text->text().toStdString();
  }
};

// The top-level windows named as the notice, shown or not.
int noticeWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += w->objectName() == kNoticeWindowName;
  return n;
}

TEST(StatusItemNotificationCenterTest, ShownAsTheTrayMessageOrBesideTheItemAtDelivery) {
  using Message = RecordingStatusItem::Message;
  struct Case {
    const char* name;
    bool hasItem;
    bool tray;
    bool onScreen;
    std::vector<Message> messages;
    std::string notice;  // the one on screen at the end
    std::vector<std::string> log;
  } cases[] = {
      {"tray", true, true, true, {{"a", "a text"}, {"b", "b text"}}, "", {kShown, kShown}},
      {"window item", true, false, true, {}, "b | b text", {kBeside, kBeside}},
      {"window item off screen", true, false, false, {}, "", {kNotShown, kNotShown}},
      {"no status item", false, true, true, {}, "", {kNotShown, kNotShown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Centre t;
    t.item.showsMessages = c.tray;
    t.item.onScreen = c.onScreen;
    if (c.hasItem) t.centre->setStatusItem(&t.item);
    t.schedule("a", 0s);
    t.schedule("b", 6s);
    t.scheduler->advance(0s);
    EXPECT_EQ(t.log.size(), 1u);  // b waits for its delivery date
    t.scheduler->advance(6s);
    EXPECT_EQ(t.item.messages, c.messages);
    EXPECT_EQ(t.notice(), c.notice);
    EXPECT_EQ(t.log, c.log);
  }
}

// Without a tray (the fallback window item) the notice hangs beside the
// item's window where the user looks, on top, without taking the focus; the
// next one replaces it; it closes by itself or at a click, which reaches the
// delegate.
TEST(StatusItemNotificationCenterTest, TheNoticeBesideTheWindowItem) {
  Centre t;  // makes the application, and so the screen
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  t.item.showsMessages = false;
  t.item.frame = QRect(area.right() - 120, area.top(), 24, 24);
  t.centre->setStatusItem(&t.item);
  t.centre->setDelegate(&t.clicks);
  t.schedule("Error processing download request", 0s);
  t.scheduler->advance(0s);
  QWidget* notice = t.centre->noticeWindow();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(t.notice(), "Error processing download request | Error processing download request text");
  EXPECT_TRUE(notice->isWindow());
  EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(notice->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(notice->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(notice->windowModality(), Qt::NonModal);
  // Below the item, right edges lined up, on the screen.
  EXPECT_EQ(notice->geometry().top(), t.item.frame.bottom() + 1 + 4);
  EXPECT_EQ(notice->geometry().right(), t.item.frame.right());
  EXPECT_TRUE(area.contains(notice->geometry()));
  // An item at the foot of the screen: the notice above it.
  t.item.frame = QRect(area.right() - 120, area.bottom() - 23, 24, 24);
  t.schedule("next", 6s);
  t.scheduler->advance(6s);
  EXPECT_EQ(t.notice(), "next | next text");
  EXPECT_EQ(t.centre->noticeWindow()->geometry().bottom(), t.item.frame.top() - 1 - 4);
  EXPECT_EQ(noticeWindows(), 1);  // replaced, not stacked

  // Closes by itself, the full time after the last one was shown.
  t.scheduler->advance(kNoticeShownFor - 1s);
  EXPECT_NE(t.centre->noticeWindow(), nullptr);
  t.scheduler->advance(1s);
  EXPECT_EQ(t.centre->noticeWindow(), nullptr);
  EXPECT_TRUE(t.clicks.titles.empty());

  // A click: the notice closes and the delegate hears of it at the next turn.
  t.schedule("clicked", 0s);
  t.scheduler->advance(0s);
  ASSERT_NE(t.centre->noticeWindow(), nullptr);
  QWidget& shown = *t.centre->noticeWindow();
  VantrelTest::sendPress(shown);
  VantrelTest::sendRelease(shown);
  EXPECT_EQ(t.centre->noticeWindow(), nullptr);
  t.scheduler->runPending();
  EXPECT_EQ(t.clicks.titles, std::vector<std::string>{"clicked"});
  EXPECT_EQ(t.clicks.actionButtons, 0);

  // Markup in a name is drawn as its characters.
  t.schedule("<b>x</b>", 0s);
  t.scheduler->advance(0s);
  auto* title = t.centre->noticeWindow()->findChild<QLabel*>(kNoticeTitleName);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);

  // The centre goes: so does its notice.
  t.centre.reset();
  EXPECT_EQ(noticeWindows(), 0);
}

TEST(StatusItemNotificationCenterTest, AClickOnTheMessageReachesTheDelegateWhileItIsSet) {
  Centre t;
  t.centre->setStatusItem(&t.item);
  t.centre->setDelegate(&t.clicks);
  t.schedule("Error processing download request", 0s);
  t.scheduler->advance(0s);
  ASSERT_TRUE(t.item.messageClicked);
  t.item.messageClicked();
  EXPECT_EQ(t.clicks.titles, std::vector<std::string>{"Error processing download request"});
  EXPECT_EQ(t.clicks.actionButtons, 0);

  t.centre->setDelegate(nullptr);
  t.item.messageClicked();
  t.centre.reset();
  t.item.messageClicked();  // after the centre went
  EXPECT_EQ(t.clicks.titles.size(), 1u);
}

TEST(StatusItemNotificationCenterTest, ADeliveryAfterTheCentreWentDoesNothing) {
  Centre t;
  t.centre->setStatusItem(&t.item);
  t.schedule("late", 5s);
  t.centre.reset();
  t.scheduler->advance(10s);
  EXPECT_TRUE(t.item.messages.empty());
  EXPECT_TRUE(t.log.empty());
}

}  // namespace
