#include "app/AppDelegate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/app/AppTestEnvironment.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using Vantrel::AppDelegate;
using VantrelTest::AppTestEnvironment;

// Runs the three start-up steps.
std::unique_ptr<AppDelegate> launch(AppTestEnvironment& t, bool asLoginItem = false) {
  // What start-up reads, such as stored defaults or makeStatusItem, has to be in the environment
  // before this call.
  auto d = std::make_unique<AppDelegate>(t.env);
  d->init();
  d->awakeFromNib();
  d->applicationDidFinishLaunching(asLoginItem);
  return d;
}

// Reduces a capture to its message texts, in order. Comparing the whole vector also fails on an
// extra line, not just on a missing one.
std::vector<std::string> texts(VantrelTest::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& l : capture.finish()) out.push_back(l.text);
  return out;
}

TEST(AppDelegateTest, PopoverOpensOnceBySelfAfterOneSecondUnlessSkipped) {
  struct Case {
    const char* name;
    bool loginItem;
    bool skipCommandAt500ms;
    bool shownBefore;
    int expectedShows;
  } cases[] = {
      {"ordinary launch", false, false, false, 1},
      {"login item", true, false, false, 0},
      {"skip_opening_popover within the first second", false, true, false, 0},
      {"already shown", false, false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppTestEnvironment t;
    auto d = launch(t, c.loginItem);
    // Half a second in, nothing may have opened yet. The later 600 ms bring the total to 1100 ms,
    // just past the one-second opening, so the skip command and the early toggle both fall before
    // it.
    t.scheduler->advance(500ms);
    EXPECT_EQ(t.popover->shows, 0);
    if (c.skipCommandAt500ms) d->setSkipOpeningPop(true);
    if (c.shownBefore) d->mainViewController()->togglePopover();
    t.scheduler->advance(600ms);
    EXPECT_EQ(t.popover->shows, c.expectedShows);
    // For "already shown" the toggle at 500 ms is the one expected show. Still being shown here
    // proves that the timed opening did not toggle the popover shut again.
    EXPECT_EQ(t.popover->isShown(), c.expectedShows > 0);
  }
}

// Three launches share one set of defaults and one workspace. The first quit finds the bridge
// running and stores the flag; the second launch starts the bridge and clears the flag; the second
// quit finds no bridge and leaves it cleared, so the third launch starts nothing.
TEST(AppDelegateTest, BridgeFlagRoundTripAcrossQuitAndLaunch) {
  AppTestEnvironment t;
  t.workspace->installed[Vantrel::kBrisvaneBundleIdentifier] = "/opt/brisvane/brisvane";
  {
    // The scope destroys this delegate before the next launch, as the end of the process would.
    auto d = launch(t);
    EXPECT_TRUE(t.workspace->launched.empty());
    // A bridge the workspace recorded as ours (an earlier launch's): quitting
    // stops it and remembers it.
    t.workspace->running[Vantrel::kBrisvaneBundleIdentifier] = {Vantrel::kBrisvaneBundleIdentifier,
                                                                "/opt/brisvane/brisvane", 99};
    d->terminate();
    EXPECT_EQ(t.workspace->terminated, std::vector<std::string>{Vantrel::kBrisvaneBundleIdentifier});
    EXPECT_TRUE(t.env.defaults->boolForKey(Vantrel::VNTUserDefaultsKeyLaunchBrisvane));
    EXPECT_EQ(t.quits, 1);
  }
  {
    auto d = launch(t);
    EXPECT_EQ(t.workspace->launched, std::vector<std::string>{"/opt/brisvane/brisvane"});
    EXPECT_FALSE(t.env.defaults->boolForKey(Vantrel::VNTUserDefaultsKeyLaunchBrisvane));
    t.workspace->running.clear();  // the bridge ended before the quit
    d->terminate();
    EXPECT_FALSE(t.env.defaults->boolForKey(Vantrel::VNTUserDefaultsKeyLaunchBrisvane));
  }
  auto d = launch(t);
  // The single entry is the one from the second launch.
  EXPECT_EQ(t.workspace->launched.size(), 1u);
}

TEST(AppDelegateTest, MissingBridgeLogsOneLine) {
  AppTestEnvironment t;
  auto d = launch(t);
  // Capturing begins after the launch, so lines logged by start-up itself cannot upset the exact
  // comparison.
  VantrelTest::LogCapture capture;
  d->launchBrisvane();
  EXPECT_EQ(texts(capture), std::vector<std::string>{
                                "Bundle Identifier \"com.vantrel.VantrelBrisvane\" is invalid or specified app is "
                                "not installed"});
  EXPECT_TRUE(t.workspace->launched.empty());
}

TEST(AppDelegateTest, FirstRunIsRetriedAfterAnUnwritableHomeAndNeverOverwritesDefaults) {
  if (::geteuid() == 0) {
    // Root writes anywhere: make "Vantrel" a path that cannot become a folder.
  }
  AppTestEnvironment t;
  const auto home = t.dir / "home";
  // A file where the parent folder should be: creating <home>/Vantrel/ fails.
  t.env.homeFolder = (home / "not-a-folder").string();
  t.dir.write("home/not-a-folder", "x");
  // Stored before the first run, to be checked again after the run that succeeds: set-up fills in
  // missing values and leaves existing ones alone.
  t.env.defaults->setBool(Vantrel::VNTUserDefaultsKeyAutoOpenAssets, false);
  {
    VantrelTest::LogCapture capture;
    AppDelegate d(t.env);
    d.__setDefaultUserDefaults();
    const auto lines = texts(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Error: Create directory failed for: " + t.env.homeFolder + "/Vantrel/");
  }
  // The failed run leaves no launch date, no notification default and no favorite, so the next run
  // still counts as the first and does the whole set-up.
  EXPECT_FALSE(t.env.defaults->hasValue(Vantrel::VNTUserDefaultsKeyFirstLaunchDate));
  EXPECT_FALSE(t.env.defaults->hasValue(Vantrel::VNTUserDefaultsKeyShowNotifications));
  EXPECT_TRUE(t.loginItems->favorites.empty());

  t.env.homeFolder = home.string();
  // A second delegate stands for the next launch; it works on the same defaults and login items as
  // the failed one.
  AppDelegate again(t.env);
  again.__setDefaultUserDefaults();
  EXPECT_TRUE(std::filesystem::is_directory(home / "Vantrel"));
  EXPECT_TRUE(t.env.defaults->hasValue(Vantrel::VNTUserDefaultsKeyFirstLaunchDate));
  ASSERT_EQ(t.loginItems->favorites.size(), 1u);
  EXPECT_EQ(t.loginItems->favorites[0].first, (home / "Vantrel").string());
  EXPECT_EQ(t.loginItems->favorites[0].second, "Vantrel");
  EXPECT_TRUE(t.env.defaults->boolForKey(Vantrel::VNTUserDefaultsKeyShowNotifications));
  EXPECT_FALSE(t.env.defaults->boolForKey(Vantrel::VNTUserDefaultsKeyAutoOpenAssets));  // kept
  EXPECT_TRUE(t.env.defaults->hasValue(Vantrel::VNTUserDefaultsKeyLimitDownloadCacheSize));

  // A third launch changes nothing of the first run.
  const auto first = t.env.defaults->dateForKey(Vantrel::VNTUserDefaultsKeyFirstLaunchDate);
  // Moves the clock on, so that a date taken from it anew would differ from the one stored.
  t.scheduler->advance(std::chrono::hours(1));
  again.__setDefaultUserDefaults();
  EXPECT_EQ(t.env.defaults->dateForKey(Vantrel::VNTUserDefaultsKeyFirstLaunchDate), first);
  EXPECT_EQ(t.loginItems->favorites.size(), 1u);
}

TEST(AppDelegateTest, OpenFileLimit) {
  struct Case {
    const char* name;
    uint64_t soft;
    // Zero lets the change through. Any other value makes it fail, and that number ends the log
    // line, as in "from 256 to 10000: 1".
    int refuse;
    std::vector<std::string> lines;
    uint64_t softAfter;
  } cases[] = {
      {"raised", 256, 0, {"Open file limit is currently set to 10000"}, 10000},
      {"already above", 20000, 0, {"Open file limit is currently set to 20000"}, 20000},
      {"refused", 256, 1,
       {"Could not change the open file limit from 256 to 10000: 1", "Open file limit is currently set to 256"}, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppTestEnvironment t;
    // The hard limit is 1048576, well above the 10000 asked for, and must come out unchanged in
    // each case: only the soft limit is raised, and it is never lowered, as 20000 staying 20000
    // shows.
    t.limits->limit = {c.soft, 1u << 20};
    t.limits->refuseWith = c.refuse;
    VantrelTest::LogCapture capture;
    AppDelegate d(t.env);
    d.__ensureOpenFileLimitAtLeast(Vantrel::kOpenFileLimit);
    EXPECT_EQ(texts(capture), c.lines);
    EXPECT_EQ(t.limits->limit.soft, c.softAfter);
    EXPECT_EQ(t.limits->limit.hard, 1u << 20);
  }
  AppTestEnvironment unreadable;
  // When the current limit cannot be read there is nothing to compare with, so no attempt to set
  // one may follow.
  unreadable.limits->readable = false;
  AppDelegate d(unreadable.env);
  d.__ensureOpenFileLimitAtLeast(Vantrel::kOpenFileLimit);
  EXPECT_TRUE(unreadable.limits->sets.empty());
}

TEST(AppDelegateTest, FirstMoveOfTheStatusItemShiftsThePopoverByTheMoveOnly) {
  AppTestEnvironment t;
  auto d = launch(t);
  // Start-up already remembers where the item is, which gives the first move an old position to be
  // measured from.
  EXPECT_EQ(d->statusItemFrame(), t.statusItem->frame);
  d->mainViewController()->togglePopover();
  const QRect before = t.popover->frame();
  t.statusItem->moveTo(t.statusItem->frame.translated(-30, 0));
  ASSERT_EQ(t.popover->frames.size(), 1u);
  EXPECT_EQ(t.popover->frame(), before.translated(-30, 0));
  EXPECT_TRUE(t.popover->lastAnimate);
  // Closed: the frame is only remembered.
  t.popover->performClose();
  t.statusItem->moveTo(t.statusItem->frame.translated(0, 5));
  EXPECT_EQ(t.popover->frames.size(), 1u);
  EXPECT_EQ(d->statusItemFrame(), t.statusItem->frame);
}

TEST(AppDelegateTest, OnlyBuiltInEnvironmentsAreTakenFromTheSettings) {
  struct Case {
    const char* stored;
    bool selected;
  } cases[] = {{"staging.vantrel.io", true}, {"attacker.example", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    AppTestEnvironment t;
    // Stored ahead of the launch, because the setting is read during start-up.
    t.env.defaults->setPersistentDomainString(Vantrel::kEnvironmentDefaultsKey, c.stored);
    auto d = launch(t);
    // The recorded call carries its value, so the search tells whether this very string reached
    // the SDK.
    const bool called = std::find(t.sdk->calls.begin(), t.sdk->calls.end(), std::string("setEnvironment:") + c.stored) !=
                        t.sdk->calls.end();
    EXPECT_EQ(called, c.selected);
  }
}

TEST(AppDelegateTest, StartUpAndQuitTalkToTheSdkInOrder) {
  AppTestEnvironment t;
  auto d = launch(t);
  // The exact list also shows that no environment is selected when the settings name none.
  EXPECT_EQ(t.sdk->calls, (std::vector<std::string>{"init:YES", "setDatabaseLocation"}));
  EXPECT_EQ(t.sdk->database, t.env.applicationSupportFolder + "/Vantrel/");
  EXPECT_EQ(t.center->delegate(), d->mainViewController());
  // Where the desktop has no notification service, the status item shows them.
  EXPECT_EQ(t.center->statusItem, d->statusItem());
  // The hourly clean-up asks for installers older than 8 days.
  t.scheduler->advance(std::chrono::seconds(3600));
  ASSERT_EQ(t.sdk->installerSweeps.size(), 1u);
  // 691200 seconds are 8 times 86400. The sweep receives a point in time, not an age, hence the
  // subtraction from the present.
  EXPECT_EQ(t.scheduler->now() - t.sdk->installerSweeps[0], std::chrono::seconds(691200));
  // A signed-in session is signed out at quit, then the SDK shuts down.
  d->mainViewController()->sessionDidChange(t.sdk->newSession());
  d->terminate();
  EXPECT_EQ(t.sdk->calls.back(), "shutdown");
  // Sign-out comes directly before the shutdown, while the SDK can still carry it out.
  EXPECT_EQ(t.sdk->calls[t.sdk->calls.size() - 2], "logout");
  t.scheduler->advance(std::chrono::seconds(7200));
  EXPECT_EQ(t.sdk->installerSweeps.size(), 1u);  // the timer ended with the quit
  // The notification center outlives the delegate here, so the delegate has to withdraw the status
  // item it handed over, or the center would keep a pointer to an item that is gone.
  d.reset();
  EXPECT_EQ(t.center->statusItem, nullptr);
}

TEST(AppDelegateTest, QuitDuringSoftwareUpdateIsRefusedWithANotification) {
  AppTestEnvironment t;
  auto d = launch(t);
  t.sdk->updaterBusy = true;
  d->terminate();
  EXPECT_EQ(t.quits, 0);
  // A refused quit must stop before any teardown: neither the SDK shutdown nor the application's
  // quit may have happened.
  EXPECT_NE(t.sdk->calls.back(), "shutdown");
  ASSERT_EQ(t.center->scheduled.size(), 1u);
  const auto& n = *t.center->scheduled[0];
  EXPECT_EQ(n.title, "Vantrel is busy updating software...please stand by");
  EXPECT_EQ(n.informativeText, "A software update is being installed.");
  EXPECT_EQ(n.userInfo.at(Vantrel::VNTUserNotificationTypeKey), Vantrel::VNTUserNotificationTypeErrorLoggingOut);
  EXPECT_EQ(n.userInfo.count(Vantrel::VNTUserNotificationObjectIdentifierKey), 0u);
}

// The result tells whether the request took effect: removing an item that is not there gives
// false, adding it and then removing it give true, and adding one without a program path gives
// false.
TEST(AppDelegateTest, LoginItem) {
  AppTestEnvironment t;
  AppDelegate d(t.env);
  EXPECT_FALSE(d.willLaunchAppAtStartup());
  EXPECT_FALSE(d.launchAppAtStartup(false));
  EXPECT_TRUE(d.launchAppAtStartup(true));
  EXPECT_TRUE(d.willLaunchAppAtStartup());
  EXPECT_TRUE(d.launchAppAtStartup(false));
  EXPECT_FALSE(d.willLaunchAppAtStartup());
  t.env.programPath.clear();
  EXPECT_FALSE(d.launchAppAtStartup(true));
}

TEST(AppDelegateTest, WithoutAStatusItemNothingBreaks) {
  AppTestEnvironment t;
  // The factory yields null, so start-up, the timed opening and the quit all have to cope without
  // an item.
  t.env.makeStatusItem = [] { return std::unique_ptr<Vantrel::Platform::StatusItem>(); };
  auto d = launch(t);
  // Two seconds are past the one-second opening, which must not show a popover here.
  t.scheduler->advance(2s);
  EXPECT_EQ(t.popover->shows, 0);
  d->terminate();
  EXPECT_EQ(t.quits, 1);
}

}  // namespace
