/*
 * Checks when desktop notifications are delivered, what they carry and what is logged about them.
 * Building one also schedules it, at a time that depends on those before it, and a user default
 * can switch all of this off. Time comes from the test scheduler, so a test moves it by hand and
 * compares exact delivery dates.
 */
#include "app/UserNotifications.h"

#include <gtest/gtest.h>

#include "tests/app/AppTestEnvironment.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using VantrelTest::AppTestEnvironment;

// The setting is switched on explicitly, so the tests do not depend on its default.
struct Notifications : AppTestEnvironment {
  Notifications() { env.defaults->setBool(Vantrel::VNTUserDefaultsKeyShowNotifications, true); }
  Vantrel::UserNotifications& n() { return *env.notifications; }
};

TEST(UserNotificationsTest, SpacedSixSecondsApart) {
  Notifications t;
  const auto start = t.scheduler->now();
  auto a = t.n().vnt_scheduledNotificationWithTitle("a", "x");
  auto b = t.n().vnt_scheduledNotificationWithTitle("b", "x");
  auto c = t.n().vnt_scheduledNotificationWithTitle("c", "x");
  EXPECT_EQ(a->deliveryDate, start);
  EXPECT_EQ(b->deliveryDate, start + 6s);
  EXPECT_EQ(c->deliveryDate, start + 12s);
  // The next free slot would be 18 s after the start, but 32 s have passed. A slot in the past is
  // not used: the notification is delivered now.
  t.scheduler->advance(32s);  // 20 s after the last delivery
  auto d = t.n().vnt_scheduledNotificationWithTitle("d", "x");
  EXPECT_EQ(d->deliveryDate, t.scheduler->now());
  EXPECT_EQ(t.center->scheduled.size(), 4u);
}

TEST(UserNotificationsTest, SwitchedOffNothingIsBuiltLoggedOrSpaced) {
  Notifications t;
  t.env.defaults->setBool(Vantrel::VNTUserDefaultsKeyShowNotifications, false);
  {
    VantrelTest::LogCapture capture;
    // The three overloads are tried in turn, since each has to respect the switch. They return
    // null, so a caller must check the result before using it.
    EXPECT_EQ(t.n().vnt_scheduledNotificationWithTitle("a", "x"), nullptr);
    EXPECT_EQ(t.n().vnt_scheduledNotificationWithTitle("a", "x", "id", "T"), nullptr);
    EXPECT_EQ(t.n().vnt_scheduledNotificationWithTitle("a", "x", "Open", "id", "/f", "T"), nullptr);
    EXPECT_TRUE(capture.finish().empty());
  }
  EXPECT_TRUE(t.center->scheduled.empty());
  t.env.defaults->setBool(Vantrel::VNTUserDefaultsKeyShowNotifications, true);
  // The refused calls took no slots. Had all three been counted, this one would wait 18 s.
  EXPECT_EQ(t.n().vnt_scheduledNotificationWithTitle("a", "x")->deliveryDate, t.scheduler->now());
}

TEST(UserNotificationsTest, UserInfoAndActionButton) {
  Notifications t;
  auto plain = t.n().vnt_scheduledNotificationWithTitle("t", "x");
  EXPECT_TRUE(plain->userInfo.empty());
  EXPECT_FALSE(plain->hasActionButton);

  // With a type but no identifier, the map holds the type alone; there is no empty entry for the
  // missing identifier.
  auto noId = t.n().vnt_scheduledNotificationWithTitle("t", "x", std::nullopt, Vantrel::VNTUserNotificationTypePasswordChanged);
  EXPECT_EQ(noId->userInfo, (std::map<std::string, std::string>{
                                {Vantrel::VNTUserNotificationTypeKey, Vantrel::VNTUserNotificationTypePasswordChanged}}));

  auto done = t.n().vnt_scheduledNotificationWithTitle("Your download is ready!", "song.wav", "Open", "t1",
                                                        "/home/u/song.wav",
                                                        Vantrel::VNTUserNotificationTypeDownloadCompleted);
  EXPECT_TRUE(done->hasActionButton);
  EXPECT_TRUE(done->showsButtons);
  EXPECT_EQ(done->actionButtonTitle, "Open");
  EXPECT_EQ(done->userInfo.at(Vantrel::VNTUserNotificationObjectIdentifierKey), "t1");
  EXPECT_EQ(done->userInfo.at(Vantrel::VNTUserNotificationFilePathKey), "/home/u/song.wav");

  // Without a file path there is no path key, and without a button title no action button.
  auto noFile = t.n().vnt_scheduledNotificationWithTitle("t", "x", std::nullopt, "t2", std::nullopt, "T");
  EXPECT_EQ(noFile->userInfo.count(Vantrel::VNTUserNotificationFilePathKey), 0u);
  EXPECT_FALSE(noFile->hasActionButton);
}

TEST(UserNotificationsTest, OnlyTypeAndObjectAreLoggedAndAnUntypedOneByItsTitle) {
  Notifications t;
  VantrelTest::LogCapture capture;
  // The title and the text can hold names and private content, so neither appears in the log line;
  // the type and the object identifier are enough to trace it.
  t.n().vnt_scheduledNotificationWithTitle("New comment by ann@example.com", "secret plans",
                                           "w7", Vantrel::VNTUserNotificationTypeNewPublication);
  t.n().vnt_scheduledNotificationWithTitle("Communication error", "agent lost");
  const auto lines = capture.finish();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "User Notification: type VNTUserNotificationTypeNewPublication, object w7");
  EXPECT_EQ(lines[1].text, "User Notification: untyped, object (none)");
}

}  // namespace
