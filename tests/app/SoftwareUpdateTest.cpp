// The application's self-update: checks at launch and every 600 s, the
// postponement rule, the update alert and the licence agreement, and the
// hand-over to the installer. Driven on the manual clock against the
// recording SDK, workspace, notification centre and modal windows.
#include <gtest/gtest.h>

#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vantrel;
using namespace std::chrono_literals;
using Platform::RecordingModalWindow;

// The test for a missing installer spells out this path's folder by hand in its expected notices,
// so the two have to change together.
inline constexpr const char* kInstallerPath = "/opt/vantrel-installer/vantrel-installer";

// Sets up the version answer and an installed installer, but starts nothing: a test adjusts the
// SDK, defaults or workspace first and then calls launch(). Until then the delegate is null, so
// signIn(), alert() and the other calls that go through it must wait. The environment is declared
// first and so outlives the delegate.
struct Updates {
  VantrelTest::AppTestEnvironment t;
  std::unique_ptr<AppDelegate> d;

  // The version details are filled in even when both flags are false, so a test with no alert
  // shows that the flags decided it and not a lack of details.
  Updates(bool unsupported, bool outOfDate) {
    t.sdk->version.unsupported = unsupported;
    t.sdk->version.outOfDate = outOfDate;
    t.sdk->version.info->latestVersionNice = "2.1";
    t.sdk->version.info->downloadPageURL = "https://www.vantrel.test/download";
    t.sdk->version.info->releaseNotesHTML = "<p>Faster uploads.</p>";
    // Lets a hand-over succeed by default. Tests for a missing installer clear this entry.
    t.workspace->installed[kInstallerBundleIdentifier] = kInstallerPath;
  }
  // Follows the start order of the application. The answer to the launch check waits in the
  // scheduler, so the alert can exist only after runPending; the clock itself is not moved.
  void launch() {
    d = std::make_unique<AppDelegate>(t.env);
    d->init();
    d->awakeFromNib();
    d->applicationDidFinishLaunching(false);
    t.scheduler->runPending();
  }
  void signIn() {
    auto session = t.sdk->newSession();
    session->setUser(std::make_shared<Platform::VNTUser>("me", "Me", "", "me@vantrel.test"));
    d->mainViewController()->didLoginWithSession(session, false);
    t.scheduler->runPending();
  }
  // The update windows open now.
  size_t windows() const { return t.platform.modalWindows.size(); }
  // Null when no alert is open. A click can close the alert, so fetch it again after one.
  UpdateAlertController* alert() const { return d->updateAlertController(); }
  // Clicks a button of an update window and lets the session poll see it.
  void click(QPushButton* button) {
    // A failed ASSERT leaves this helper only and the calling test carries on, so a missing button
    // is reported without being dereferenced.
    ASSERT_NE(button, nullptr);
    button->click();
    // The press takes effect when the poll sees it, 100 ms later on the manual clock. Tests that
    // compare times must count this step.
    t.scheduler->advance(100ms);
    t.scheduler->runPending();
  }
  // The next check, 600 s on.
  void nextCheck() {
    t.scheduler->advance(600s);
    t.scheduler->runPending();
  }
  void postpone(Platform::TimePoint when) { t.env.defaults->setDate(VNTUserDefaultsKeyUpdatePostponedDate, when); }
  // Joins title and text as "title | text", so one comparison covers the wording, the number and
  // the order of the notifications.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& n : t.center->scheduled) out.push_back(n->title + " | " + n->informativeText);
    return out;
  }
};

TEST(SoftwareUpdateTest, ChecksAtLaunchAndEvery600SecondsWhateverTheResult) {
  struct Case {
    const char* name;
    int network;
    bool checkFails, infoFails, infoMissing;
    int checksAfterLaunch;
  } cases[] = {
      {"up to date", 2, false, false, false, 1},
      {"check fails", 2, true, false, false, 1},
      {"info fails", 2, false, true, false, 1},
      {"info missing", 2, false, false, true, 1},
      {"no network: no check", 0, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag hangs on the row's name: each row except "up to date" has an outdated version. In
    // those rows only the failure or the missing network keeps the alert away, so take care when
    // renaming.
    Updates u(false, !std::string(c.name).starts_with("up"));
    u.t.sdk->networkStatus = c.network;
    if (c.checkFails) u.t.sdk->version.checkError = Platform::VNTError{"net", 1, "offline"};
    if (c.infoFails) u.t.sdk->version.infoError = Platform::VNTError{"net", 1, "no info"};
    if (c.infoMissing) u.t.sdk->version.info.reset();
    u.launch();
    EXPECT_EQ(u.t.sdk->versionChecks, c.checksAfterLaunch);
    // One second short of the interval, so no second check may have run yet.
    u.t.scheduler->advance(599s);
    EXPECT_EQ(u.t.sdk->versionChecks, c.checksAfterLaunch);
    u.nextCheck();
    u.nextCheck();
    // The clock has reached 599 + 600 + 600 = 1799 s, which covers checks at 0, 600 and 1200 s.
    // Without a network the product is 0, so later rounds must skip the check too.
    EXPECT_EQ(u.t.sdk->versionChecks, c.checksAfterLaunch * 3);
    // No alert without the info; asked again at every check.
    EXPECT_EQ(u.windows(), 0u);
    if (c.infoFails || c.infoMissing) {
      EXPECT_EQ(u.t.sdk->versionInfoRequests, 3);
    }
  }
}

// A check on request must replace the waiting timer and not add another beside it.
TEST(SoftwareUpdateTest, CheckNowMovesTheTimerAndKeepsOneChain) {
  Updates u(false, false);
  u.launch();
  u.d->checkForSoftwareUpdates();
  u.t.scheduler->runPending();
  u.t.scheduler->advance(1ms);
  EXPECT_EQ(u.t.sdk->versionChecks, 2);
  u.nextCheck();
  // One more check in 600 s. If the timer from launch were still alive next to the new one, the
  // count would be 4.
  EXPECT_EQ(u.t.sdk->versionChecks, 3);
}

TEST(SoftwareUpdateTest, QuitEndsTheChecksAndAnAnswerArrivingAfterItShowsNothing) {
  Updates u(false, true);
  // launch() is not used because it runs the pending work, which would deliver the answer before
  // the quit.
  u.d = std::make_unique<AppDelegate>(u.t.env);
  u.d->awakeFromNib();
  u.d->applicationDidFinishLaunching(false);  // the check's answer is still on its way
  u.d->applicationWillTerminate();
  u.t.scheduler->runPending();
  EXPECT_EQ(u.windows(), 0u);
  u.nextCheck();
  u.nextCheck();
  // The one check is the request made at launch. The 1200 s after quitting must add none.
  EXPECT_EQ(u.t.sdk->versionChecks, 1);
}

// A postponement holds while its age is at least 0 and below 86400 s: 86399 s is silent, 86400 s
// is not, and a date in the future is ignored. An unsupported version takes no notice of it.
TEST(SoftwareUpdateTest, PostponementSilencesOnlyAnOutOfDateVersionForOneDayFromAPastDate) {
  struct Case {
    const char* name;
    bool unsupported;
    std::optional<std::chrono::seconds> postponedAgo;  // nullopt: none stored
    bool shown;
  } cases[] = {
      {"no postponement", false, std::nullopt, true},
      {"postponed an hour ago", false, 3600s, false},
      {"postponed a second short of a day ago", false, 86399s, false},
      {"postponed a day ago", false, 86400s, true},
      {"postponed in the future", false, -3600s, true},
      {"unsupported, postponed an hour ago", true, 3600s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updates u(c.unsupported, !c.unsupported);
    // A negative value lands in the future: -3600 s ago is an hour from now. Launching does not
    // move the clock, so the age seen by the check is exactly the one in the row.
    if (c.postponedAgo) u.postpone(u.t.scheduler->now() - *c.postponedAgo);
    u.launch();
    EXPECT_EQ(u.windows(), c.shown ? 1u : 0u);
  }
}

TEST(SoftwareUpdateTest, UnreadablePostponementCountsAsNone) {
  // One value of the wrong type and two numbers far beyond any sensible date. Each must lead to
  // the alert, just as if nothing were stored.
  for (const char* stored : {"\"yesterday\"", "1e300", "-1e300"}) {
    SCOPED_TRACE(stored);
    Updates u(false, true);
    const std::string file = (u.t.dir / "config" / (std::string(kApplicationDefaultsDomain) + ".json")).string();
    // An ofstream creates no folders, so the config folder has to exist before the file is opened.
    std::filesystem::create_directories(u.t.dir / "config");
    // Written as raw JSON because setDate takes only a proper time point and could not store these
    // values. The stream closes with the statement, ahead of the launch that reads the date.
    std::ofstream(file) << "{\"" << VNTUserDefaultsKeyUpdatePostponedDate << "\": " << stored << "}";
    u.launch();
    EXPECT_EQ(u.windows(), 1u);
  }
}

// The environment's domain is added to the description only when it is not the production one. The
// second button is the same widget in each case, but its text and effect depend on whether the
// version is still supported.
TEST(SoftwareUpdateTest, AlertTextsNameTheVersionAndAnEnvironmentOtherThanProduction) {
  struct Case {
    const char* name;
    bool unsupported;
    const char* environment;  // domain name
    const char* title;
    const char* description;
    const char* negative;
  } cases[] = {
      {"out of date", false, "vantrel.io", "A newer version of Vantrel is available.",
       "Please download the latest version. (2.1)", "Remind Me Later"},
      {"unsupported", true, "vantrel.io", "This version of Vantrel is no longer supported.",
       "Please download the latest version. (2.1)", "Logout"},
      {"staging", false, "staging.vantrel.io", "A newer version of Vantrel is available.",
       "Please download the latest version. (2.1) - staging.vantrel.io", "Remind Me Later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updates u(c.unsupported, !c.unsupported);
    // Chosen before launch, since the alert and its texts are made during it.
    ASSERT_TRUE(u.t.sdk->setEnvironmentWithDomainName(c.environment));
    u.launch();
    ASSERT_NE(u.alert(), nullptr);
    EXPECT_EQ(u.alert()->titleLabel()->text().toStdString(), c.title);
    EXPECT_EQ(u.alert()->descriptionLabel()->text().toStdString(), c.description);
    EXPECT_EQ(u.alert()->installButton()->text().toStdString(), "Install Update");
    EXPECT_EQ(u.alert()->remindButton()->text().toStdString(), c.negative);
    EXPECT_EQ(u.alert()->releaseNotesView()->toPlainText().toStdString(), "Faster uploads.");
    EXPECT_TRUE(u.d->updateDialogIsShowing());
    EXPECT_EQ(u.t.platform.modalWindows.back()->begun, 1);
  }
}

TEST(SoftwareUpdateTest, CheckLogsTheFlagsAndThePostponement) {
  Updates u(false, true);
  // Capturing starts before launch because the lines looked for are written by the launch check.
  VantrelTest::LogCapture capture;
  u.launch();
  std::vector<std::string> lines;
  for (const auto& l : capture.finish()) lines.push_back(l.text);
  // The exact line is searched for among all the captured ones, so other log output does not
  // matter. With no date stored it must read "(null)".
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "AppDelegate - versionInfo: unsupported=0, outOfDate=1, lastPostponedDate=(null), doOutOfDate=1"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "AppDelegate - versionInfo: currentVersion=1.0, latestVersion=2.1"),
            lines.end());
}

TEST(SoftwareUpdateTest, RemindMeLaterPostponesAnOutOfDateVersionForADay) {
  Updates u(false, true);
  u.launch();
  // Taken before the click, which moves the clock by the same 100 ms. The stored date must be the
  // moment the answer was seen, not the moment the alert opened.
  const Platform::TimePoint remindedAt = u.t.scheduler->now() + 100ms;  // when the poll sees the answer
  u.click(u.alert()->remindButton());
  EXPECT_EQ(u.windows(), 0u);
  EXPECT_FALSE(u.d->updateDialogIsShowing());
  EXPECT_EQ(u.t.env.defaults->dateForKey(VNTUserDefaultsKeyUpdatePostponedDate), remindedAt);
  // Silent for a day, then back.
  for (int i = 0; i < 143; ++i) u.nextCheck();
  EXPECT_EQ(u.windows(), 0u);
  // The 143 checks took 85,800 s, so this step covers the last 600 s up to the exact end of the
  // day. The nextCheck after it makes sure that a check falls at or after that point.
  u.t.scheduler->advance(std::chrono::duration_cast<std::chrono::milliseconds>(
      remindedAt + 86400s - u.t.scheduler->now()));
  u.nextCheck();
  EXPECT_EQ(u.windows(), 1u);
  EXPECT_TRUE(u.t.workspace->launched.empty());
}

// With an unsupported version the second button signs out. Nothing is postponed, so the next check
// 600 s later brings the alert back.
TEST(SoftwareUpdateTest, LogoutSignsOutStoresNoPostponementAndTheAlertReturns) {
  Updates u(true, false);
  u.launch();
  // The alert is already open from the launch, so the sign-in happens behind it and gives the
  // button a session to end.
  u.signIn();
  ASSERT_NE(u.d->mainViewController()->userSession(), nullptr);
  u.click(u.alert()->remindButton());
  EXPECT_NE(std::find(u.t.sdk->calls.begin(), u.t.sdk->calls.end(), "logout"), u.t.sdk->calls.end());
  EXPECT_EQ(u.d->mainViewController()->userSession(), nullptr);
  EXPECT_FALSE(u.t.env.defaults->hasValue(VNTUserDefaultsKeyUpdatePostponedDate));
  EXPECT_EQ(u.windows(), 0u);
  u.nextCheck();
  EXPECT_EQ(u.windows(), 1u);
}

TEST(SoftwareUpdateTest, RefusedLogoutGivesItsNotification) {
  Updates u(true, false);
  u.launch();
  u.signIn();
  // Makes the SDK refuse the logout. The session must then stay in place, with one notification to
  // say why.
  u.t.sdk->updaterBusy = true;
  u.click(u.alert()->remindButton());
  EXPECT_NE(u.d->mainViewController()->userSession(), nullptr);
  EXPECT_EQ(u.notices(), std::vector<std::string>{"Vantrel is busy updating software...please stand by | "
                                                  "A software update is being installed."});
}

// Declining the terms counts as the alert's second button: an outdated version is postponed, an
// unsupported one signs the user out. Without terms the installer starts straight from the alert.
TEST(SoftwareUpdateTest, InstallHandsOverToTheInstallerWithSilentOrAfterTheAgreement) {
  struct Case {
    const char* name;
    bool unsupported;
    std::optional<std::string> terms;
    bool agree;
    bool launched, postponed, signedOut;
  } cases[] = {
      {"no terms", false, std::nullopt, true, true, false, false},
      {"terms agreed", false, "You agree.", true, true, false, false},
      {"terms declined: postponed", false, "You agree.", false, false, true, false},
      {"unsupported, terms declined: signed out", true, "You agree.", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updates u(c.unsupported, !c.unsupported);
    u.t.sdk->version.info->termsOfService = c.terms;
    u.launch();
    u.signIn();
    u.click(u.alert()->installButton());
    // The alert must be gone before the agreement shows, so that just one window is open at a
    // time.
    EXPECT_EQ(u.alert(), nullptr);
    if (c.terms) {
      ASSERT_NE(u.d->updateEULAController(), nullptr);
      EXPECT_EQ(u.d->updateEULAController()->textView()->toPlainText().toStdString(), *c.terms);
      EXPECT_EQ(u.windows(), 1u);
      EXPECT_TRUE(u.d->updateDialogIsShowing());
      // Both buttons must close the agreement; only agreeing leads to a launch.
      u.click(c.agree ? u.d->updateEULAController()->agreeButton() : u.d->updateEULAController()->disagreeButton());
      EXPECT_EQ(u.d->updateEULAController(), nullptr);
    }
    EXPECT_EQ(u.windows(), 0u);
    EXPECT_FALSE(u.d->updateDialogIsShowing());
    if (c.launched) {
      EXPECT_EQ(u.t.workspace->launched, std::vector<std::string>{kInstallerPath});
      // One launch with the single argument "silent". A second launch would add another inner list
      // and fail here.
      EXPECT_EQ(u.t.workspace->launchedArguments, std::vector<std::vector<std::string>>{{"silent"}});
    } else {
      EXPECT_TRUE(u.t.workspace->launched.empty());
    }
    EXPECT_EQ(u.t.env.defaults->hasValue(VNTUserDefaultsKeyUpdatePostponedDate), c.postponed);
    EXPECT_EQ(u.d->mainViewController()->userSession() == nullptr, c.signedOut);
    EXPECT_TRUE(u.notices().empty());
  }
}

// The guard has to cover the agreement as well as the alert, because the alert is already closed
// at this point.
TEST(SoftwareUpdateTest, ACheckWhileTheAgreementIsOpenOpensNoSecondWindow) {
  Updates u(false, true);
  u.t.sdk->version.info->termsOfService = "You agree.";
  u.launch();
  u.click(u.alert()->installButton());
  ASSERT_NE(u.d->updateEULAController(), nullptr);
  u.d->checkForSoftwareUpdates();
  u.t.scheduler->advance(1ms);
  u.t.scheduler->runPending();
  u.nextCheck();
  // Launch, request and timer make three checks. They go on running while a window is open; only a
  // second window is held back.
  EXPECT_EQ(u.t.sdk->versionChecks, 3);
  EXPECT_EQ(u.windows(), 1u);
  // Counts windows made and not just those open now: the alert and then the agreement. One opened
  // and closed again during the checks would show up here.
  EXPECT_EQ(u.t.platform.modalWindowsMade, 2);
}

// The running installer is looked for twice, once before the alert is shown and again when install
// is pressed, since it may start in between.
TEST(SoftwareUpdateTest, RunningInstallerMeansNoAlertAndNoSecondLaunch) {
  Updates u(false, true);
  u.t.workspace->running[kInstallerBundleIdentifier] = {kInstallerBundleIdentifier, kInstallerPath, 77};
  u.launch();
  EXPECT_EQ(u.windows(), 0u);
  // Started meanwhile from elsewhere: pressing install starts no second one.
  u.t.workspace->running.clear();
  // The installer has to be absent for this check, or there would be no alert to press install in.
  u.nextCheck();
  ASSERT_NE(u.alert(), nullptr);
  u.t.workspace->running[kInstallerBundleIdentifier] = {kInstallerBundleIdentifier, kInstallerPath, 77};
  u.click(u.alert()->installButton());
  EXPECT_TRUE(u.t.workspace->launched.empty());
  // Finding the installer already at work is not an error, so the press ends without a
  // notification.
  EXPECT_TRUE(u.notices().empty());
}

// The failure is reported in each row, while the page opens only if it is a web address. A file
// address or no page leaves the notification as the only result.
TEST(SoftwareUpdateTest, MissingOrFailingInstallerIsReportedAndTheDownloadPageOpensThroughTheGate) {
  struct Case {
    const char* name;
    bool installed;
    const char* launchError;
    std::string page;
    std::string notice;
    std::vector<std::string> opened;
  } cases[] = {
      {"missing", false, "", "https://www.vantrel.test/download",
       "Error updating Vantrel | Can't find installer app at \"/opt/vantrel-installer\"",
       {"https://www.vantrel.test/download"}},
      {"launch fails", true, "Permission denied", "https://www.vantrel.test/download",
       "Error updating Vantrel | Permission denied", {"https://www.vantrel.test/download"}},
      {"missing, the page not a web address", false, "", "file:///etc/passwd",
       "Error updating Vantrel | Can't find installer app at \"/opt/vantrel-installer\"", {}},
      {"missing, no page", false, "", "",
       "Error updating Vantrel | Can't find installer app at \"/opt/vantrel-installer\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updates u(false, true);
    // With no entry the installer cannot be found. In the launch failure row it stays, so the
    // error comes from starting it.
    if (!c.installed) u.t.workspace->installed.clear();
    u.t.workspace->launchError = c.launchError;
    u.t.sdk->version.info->downloadPageURL = c.page;
    u.launch();
    u.click(u.alert()->installButton());
    EXPECT_EQ(u.notices(), std::vector<std::string>{c.notice});
    EXPECT_EQ(u.t.workspace->openedURLs, c.opened);
  }
}

TEST(SoftwareUpdateTest, ReleaseNotesLinksGoToTheGateAndImagesLoadNothing) {
  Updates u(false, true);
  // Two images, one over the network and one from a local file, so both kinds of address must be
  // refused.
  u.t.sdk->version.info->releaseNotesHTML =
      "<p>New</p><img src=\"http://127.0.0.1:9/x.png\"><img src=\"file:///etc/hosts\"><a href=\"x\">more</a>";
  u.launch();
  ASSERT_NE(u.alert(), nullptr);
  auto* notes = u.alert()->releaseNotesView();
  notes->grab();  // laid out and painted: every image asked for
  // At least two, not exactly two, as layout and painting may ask for the same image more than
  // once.
  EXPECT_GE(notes->refusedResources(), 2);
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {{"https://www.vantrel.test/notes", true}, {"javascript:alert(1)", false}, {"file:///etc/passwd", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared for each link, so a refused one is compared with an empty list and not with the
    // address opened before it.
    u.t.workspace->openedURLs.clear();
    // Emits the signal directly, so the handler gets addresses that the notes themselves do not
    // contain.
    emit notes->anchorClicked(QUrl(c.url));
    EXPECT_EQ(u.t.workspace->openedURLs, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    // A Qt text browser can follow a link by loading it in place of its text. An empty source
    // shows that the notes stayed where they were.
    EXPECT_TRUE(notes->source().isEmpty());
  }
  // Following links must not close the alert, so the user can still choose to install.
  EXPECT_EQ(u.windows(), 1u);
}

}  // namespace
