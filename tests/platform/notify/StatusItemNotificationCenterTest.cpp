#include "platform/notify/linux/StatusItemNotificationCenter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/fake/ManualScheduler.h"
#include "platform/ui/fake/RecordingUi.h"

namespace {

using namespace Vantrel::Platform;
using namespace std::chrono_literals;

inline constexpr const char* kShown = "Notification shown as the status item's message";
inline constexpr const char* kNotShown = "Notification not shown: no notification service and no tray";

struct Clicks : UserNotificationCenterDelegate {
  void didActivateNotification(const UserNotification& n, bool actionButton) override {
    titles.push_back(n.title);
    actionButtons += actionButton;
  }
  std::vector<std::string> titles;
  int actionButtons = 0;
};

struct Centre {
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
};

TEST(StatusItemNotificationCenterTest, ShownAsTheTrayMessageAtDeliveryOrOnlyLogged) {
  using Message = RecordingStatusItem::Message;
  struct Case {
    const char* name;
    bool hasItem;
    bool tray;
    std::vector<Message> messages;
    std::vector<std::string> log;
  } cases[] = {
      {"tray", true, true, {{"a", "a text"}, {"b", "b text"}}, {kShown, kShown}},
      {"window item", true, false, {}, {kNotShown, kNotShown}},
      {"no status item", false, true, {}, {kNotShown, kNotShown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Centre t;
    t.item.showsMessages = c.tray;
    if (c.hasItem) t.centre->setStatusItem(&t.item);
    t.schedule("a", 0s);
    t.schedule("b", 6s);
    t.scheduler->advance(0s);
    EXPECT_EQ(t.log.size(), 1u);  // b waits for its delivery date
    t.scheduler->advance(6s);
    EXPECT_EQ(t.item.messages, c.messages);
    EXPECT_EQ(t.log, c.log);
  }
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
