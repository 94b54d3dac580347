// The settings pane driven through its real widgets on the manual clock: the
// cache size field and stepper, the options, the user information and its
// animation, the uninstall alert, and the limit switch through the hub to
// the session.
#include "app/PreferencesViewController.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "app/AppDelegate.h"
#include "app/Images.h"
#include "app/MainViewController.h"
#include "tests/app/AppTestEnvironment.h"

namespace {

using namespace Vantrel;
using namespace std::chrono_literals;

// Stands in for the hub and writes the requests it gets into `calls` as text, in order, so a test
// can compare both what was sent and in which sequence. `loginItem` plays the system's launch
// setting that the pane asks about.
struct Hub : PreferencesViewControllerDelegate {
  bool loginItem = false;
  bool refuseLoginItem = false;
  std::vector<std::string> calls;
  bool willVantrelLaunchAtStartup() override { return loginItem; }
  bool preferencesViewControllerWantsVantrelLaunchedAtStartup(PreferencesViewController&, bool launch) override {
    calls.push_back(std::string("launchAtStartup:") + (launch ? "YES" : "NO"));
    // A refusal leaves `loginItem` as it was and returns false, so asking again through
    // willVantrelLaunchAtStartup gives the old answer.
    if (!refuseLoginItem) loginItem = launch;
    return !refuseLoginItem;
  }
  void preferencesViewControllerDidSetDownloadCacheSize(PreferencesViewController&, int64_t bytes) override {
    calls.push_back("size:" + std::to_string(bytes));
  }
  void preferencesViewControllerDidSetLimitDownloadCacheSize(PreferencesViewController&, bool limit) override {
    calls.push_back(std::string("limit:") + (limit ? "YES" : "NO"));
  }
  // Not recorded, so a change of archive mode would not show up in `calls`.
  void preferencesViewControllerDidModifyArchiveMode(PreferencesViewController&) override {}
  void preferencesViewControllerWantsLogIn(PreferencesViewController&) override { calls.push_back("logIn"); }
  void preferencesViewControllerWantsLogOut(PreferencesViewController&) override { calls.push_back("logOut"); }
  void preferencesViewControllerWantsHelp(PreferencesViewController&) override { calls.push_back("help"); }
  void preferencesViewControllerWantsQuit(PreferencesViewController&) override { calls.push_back("quit"); }
  void preferencesViewControllerWantsUninstallAll(PreferencesViewController&) override {
    calls.push_back("uninstallAll");
  }
};

// A shown settings pane with its environment, popover and recording delegate. The member order
// matters: the popover is made from `t`, and `pane`, declared last, is destroyed first, while the
// delegate and the services it was given still exist.
struct Pane {
  VantrelTest::AppTestEnvironment t;
  std::unique_ptr<Platform::Popover> popover = t.env.makePopover();
  Hub hub;
  PreferencesViewController pane;
  explicit Pane(bool limit = false) {
    // The defaults are stored before the pane gets its services, so whatever it reads from then on
    // is already the value the test chose.
    t.env.defaults->setBool(VNTUserDefaultsKeyShowNotifications, true);
    t.env.defaults->setBool(VNTUserDefaultsKeyAutoOpenAssets, true);
    t.env.defaults->setBool(VNTUserDefaultsKeyLimitDownloadCacheSize, limit);
    pane.setServices(t.env, popover.get());
    pane.delegate = &hub;
    pane.view()->show();
    // Runs what the setup has queued, so a test starts from a settled pane.
    t.scheduler->runPending();
  }
  // The destructor's body runs before the members are destroyed, so the view is hidden while the
  // whole fixture is still alive.
  ~Pane() { pane.view()->hide(); }
  // Gives the pane a cache size in bytes. The pane applies it only on a later turn of the queue,
  // hence runPending.
  void report(int64_t bytes) {
    pane.updateDownloadCacheSize(bytes);
    t.scheduler->runPending();
  }
  // Types `text` into the cache field, as the keyboard would, replacing what it holds.
  void type(const QString& text) {
    QLineEdit* f = pane.downloadCacheSizeField();
    // With everything selected, the first character typed replaces the old text and the rest
    // follow it.
    f->selectAll();
    for (QChar c : text) {
      // One key press per character, carried by the event's text with key code 0. The field
      // therefore passes through each partial value: "250" arrives as 2, 25 and 250.
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(f, &press);
    }
  }
  // Return ends the edit without any change of focus, which would depend on the window being
  // active.
  void endEditing() {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(pane.downloadCacheSizeField(), &enter);
  }
  std::string field() { return pane.downloadCacheSizeField()->text().toStdString(); }
  int64_t stepper() { return pane.cacheSizeStepper()->integerValue(); }
  // The usage events as "name: value", one entry per attribute. The attribute's key is dropped,
  // and an event without attributes leaves no entry.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : t.sdk->events) {
      for (const auto& [k, v] : e.attributes) out.push_back(e.name + ": " + v);
    }
    return out;
  }
};

// Field and stepper count in megabytes of 1,000,000 bytes, cut down to whole ones: 1,999,999 bytes
// shows as 1. Reports are shown even below 100, but an edit that ends there is not sent as it
// stands: a reported 42 becomes 100, and a typed 50 falls back to the earlier 300. The upper end
// is 10,000,000 MB, which also catches typed digits too many for 64 bits.
TEST(PreferencesViewControllerTest, CacheFieldShowsAndSendsWholeMegabytesWithinTheLimits) {
  struct Case {
    const char* name;
    std::optional<int64_t> reported;  // before the edit
    // nullopt leaves the field untouched, so ending the edit then works on the reported value
    // alone.
    std::optional<QString> typed;
    std::string shownWhileTyping;     // the stepper's value before editing ends
    bool endEditing;
    std::string shown;
    std::vector<std::string> sent;
  } cases[] = {
      {"type 250, end editing", 300'000'000, "250", "250", true, "250", {"size:250000000"}},
      {"type 50, end editing: the last value of 100 or more", 300'000'000, "50", "300", true, "300",
       {"size:300000000"}},
      {"reported 42,000,000, then end editing", 42'000'000, std::nullopt, "42", true, "100", {"size:100000000"}},
      {"reported 1,999,999", 1'999'999, std::nullopt, "1", false, "1", {}},
      {"reported below 0", -5'000'000, std::nullopt, "0", false, "0", {}},
      {"reported beyond the stepper's end", INT64_MAX, std::nullopt, "10000000", false, "10000000", {}},
      {"typed beyond the stepper's end", 300'000'000, "99999999999999999999", "10000000", true, "10000000",
       {"size:10000000000000"}},
      {"typed text", 300'000'000, "abc", "300", true, "300", {"size:300000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is on, so the field and the stepper become usable once a size is reported.
    Pane p(true);
    if (c.reported) p.report(*c.reported);
    if (c.typed) p.type(*c.typed);
    // The stepper follows the typing before the edit ends, but not below 100: after "50" it still
    // holds 300, the value the field returns to.
    EXPECT_EQ(std::to_string(p.stepper()), c.shownWhileTyping);
    if (c.endEditing) p.endEditing();
    EXPECT_EQ(p.field(), c.shown);
    EXPECT_EQ(std::to_string(p.stepper()), c.shown);
    // An exact match, so neither a report nor a single keystroke may send a size. Only ending the
    // edit does, and just once.
    EXPECT_EQ(p.hub.calls, c.sent);
  }
}

// A click moves by 100 MB and sends the result at once. From 150, down would give 50 and is raised
// to 100. At 10,000,000, up changes nothing, yet the size is still sent.
TEST(PreferencesViewControllerTest, StepperSendsItsValueAndNeverLessThan100) {
  struct Case {
    const char* name;
    int64_t reported;
    bool up;
    std::string shown;
    std::vector<std::string> sent;
  } cases[] = {
      {"up", 300'000'000, true, "400", {"size:400000000"}},
      {"down", 300'000'000, false, "200", {"size:200000000"}},
      {"down past 100", 150'000'000, false, "100", {"size:100000000"}},
      {"up at the end", 10'000'000'000'000, true, "10000000", {"size:10000000000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the limit off the stepper would stay disabled, and a click on a disabled button does
    // nothing.
    Pane p(true);
    p.report(c.reported);
    (c.up ? p.pane.cacheSizeStepper()->upButton() : p.pane.cacheSizeStepper()->downButton())->click();
    EXPECT_EQ(p.field(), c.shown);
    EXPECT_EQ(p.hub.calls, c.sent);
  }
}

// Until a size is known the pane offers no cache control, whatever setting is stored.
TEST(PreferencesViewControllerTest, CacheControlsAreOffUntilTheFirstReport) {
  for (bool limit : {false, true}) {
    SCOPED_TRACE(limit ? "limit on" : "limit off");
    Pane p(limit);
    EXPECT_FALSE(p.pane.downloadCacheSizeCheckBox()->isEnabled());
    // Unchecked even when the limit is stored as on; the stored value appears only with the first
    // report.
    EXPECT_FALSE(p.pane.downloadCacheSizeCheckBox()->isChecked());
    EXPECT_FALSE(p.pane.downloadCacheSizeField()->isEnabled());
    EXPECT_FALSE(p.pane.cacheSizeStepper()->isEnabled());
    // The report takes effect after the current event.
    p.pane.updateDownloadCacheSize(200'000'000);
    // Still off: the report has been queued but not yet applied.
    EXPECT_FALSE(p.pane.downloadCacheSizeCheckBox()->isEnabled());
    p.t.scheduler->runPending();
    EXPECT_TRUE(p.pane.downloadCacheSizeCheckBox()->isEnabled());
    // After the report the check box is usable either way and shows the stored setting, while the
    // field and stepper also need the limit to be on.
    EXPECT_EQ(p.pane.downloadCacheSizeCheckBox()->isChecked(), limit);
    EXPECT_EQ(p.pane.downloadCacheSizeField()->isEnabled(), limit);
    EXPECT_EQ(p.pane.cacheSizeStepper()->isEnabled(), limit);
    EXPECT_EQ(p.field(), "200");
  }
}

// Switching on sends the size before the limit, so the limit never takes hold with an older size.
// The size is first raised to the minimum: 42 becomes 100, sent as 100,000,000 bytes. Switching
// off sends the limit alone.
TEST(PreferencesViewControllerTest, LimitSwitchIsStoredAndSentBothWaysWithTheShownSizeWhenOn) {
  Pane p(false);
  // The check box is disabled until a size is reported, so the clicks below need this first.
  p.report(42'000'000);
  p.pane.downloadCacheSizeCheckBox()->click();  // on
  p.t.scheduler->runPending();
  EXPECT_TRUE(p.t.env.defaults->boolForKey(VNTUserDefaultsKeyLimitDownloadCacheSize));
  EXPECT_TRUE(p.pane.downloadCacheSizeField()->isEnabled());
  EXPECT_EQ(p.field(), "100");
  p.pane.downloadCacheSizeCheckBox()->click();  // off
  p.t.scheduler->runPending();
  EXPECT_FALSE(p.t.env.defaults->boolForKey(VNTUserDefaultsKeyLimitDownloadCacheSize));
  EXPECT_FALSE(p.pane.downloadCacheSizeField()->isEnabled());
  EXPECT_EQ(p.hub.calls, (std::vector<std::string>{"size:100000000", "limit:YES", "limit:NO"}));
}

// The same switch with the real hub between pane and session, started from both stored settings.
TEST(PreferencesViewControllerTest, LimitSwitchReachesTheSessionBothWaysAndAtSignIn) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored on" : "stored off");
    VantrelTest::AppTestEnvironment t;
    AppDelegate d(t.env);
    d.awakeFromNib();
    // Written before the sign-in, which is when the hub passes the stored setting to the session.
    t.env.defaults->setBool(VNTUserDefaultsKeyLimitDownloadCacheSize, stored);
    // The size the pane will show for this session, and so the one sent when the limit is switched
    // on.
    t.sdk->cacheSize = 500'000'000;
    MainViewController& hub = *d.mainViewController();
    hub.didLoginWithSession(t.sdk->newSession(), false);
    t.scheduler->runPending();
    // Signing in sends the switch only, with no size, even when the limit is on.
    EXPECT_EQ(t.sdk->cacheSettings, std::vector<std::string>{stored ? "limit:YES" : "limit:NO"});
    // Drops the sign-in's entry so that the comparison below holds only what the two clicks cause.
    t.sdk->cacheSettings.clear();
    QCheckBox* box = hub.preferencesViewController().downloadCacheSizeCheckBox();
    box->click();
    // Lets the first click take full effect before the second one reverses it.
    t.scheduler->runPending();
    box->click();
    t.scheduler->runPending();
    // Whichever way the switch starts, the size goes out only with the change to on, and ahead of
    // it.
    EXPECT_EQ(t.sdk->cacheSettings,
              stored ? (std::vector<std::string>{"limit:NO", "size:500000000", "limit:YES"})
                     : (std::vector<std::string>{"size:500000000", "limit:YES", "limit:NO"}));
  }
}

// The box ends up showing what the delegate reports, not what was clicked: when the request is
// refused it goes back to unchecked.
TEST(PreferencesViewControllerTest, LaunchAtStartupShowsTheDelegatesAnswer) {
  struct Case {
    const char* name;
    bool before, refuse, shown;
    const char* event;
  } cases[] = {
      {"turned on", false, false, true, "Option Changed: Launch at Startup Changed to YES"},
      {"turned off", true, false, false, "Option Changed: Launch at Startup Changed to NO"},
      {"refused", false, true, false, "Option Changed: Launch at Startup Changed to YES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    p.hub.loginItem = c.before;
    p.hub.refuseLoginItem = c.refuse;
    // setChecked emits no clicked signal, so this prepares the box without counting as the user's
    // choice; the single event expected below relies on that.
    p.pane.launchAtStartupCheckBox()->setChecked(c.before);
    p.pane.launchAtStartupCheckBox()->click();
    EXPECT_EQ(p.pane.launchAtStartupCheckBox()->isChecked(), c.shown);
    // The event records what the user asked for, so a refused request is still reported as YES.
    EXPECT_EQ(p.events(), std::vector<std::string>{c.event});
  }
}

TEST(PreferencesViewControllerTest, OptionsAndButtonsStoreAndReport) {
  Pane p;
  EXPECT_TRUE(p.pane.showNotificationsCheckBox()->isChecked());
  EXPECT_TRUE(p.pane.autoOpenCheckBox()->isChecked());
  EXPECT_EQ(p.pane.versionLabel()->text(), "Version: 1.0");
  p.pane.showNotificationsCheckBox()->click();
  p.pane.autoOpenCheckBox()->click();
  // The second click turns the option back on, so both directions are reported and the stored
  // value ends as true.
  p.pane.autoOpenCheckBox()->click();
  EXPECT_FALSE(p.t.env.defaults->boolForKey(VNTUserDefaultsKeyShowNotifications));
  EXPECT_TRUE(p.t.env.defaults->boolForKey(VNTUserDefaultsKeyAutoOpenAssets));
  p.pane.helpButton()->action(*p.pane.helpButton());
  p.pane.quitButton()->action(*p.pane.quitButton());
  p.pane.loginLogoutButton()->action(*p.pane.loginLogoutButton());
  // One button serves both purposes: the same action asks for a login before this call and for a
  // logout after it.
  p.pane.setLoggedIn(true);
  p.pane.loginLogoutButton()->action(*p.pane.loginLogoutButton());
  EXPECT_EQ(p.hub.calls, (std::vector<std::string>{"help", "quit", "logIn", "logOut"}));
  // Quitting, logging in and logging out reach the delegate but add no entry here.
  EXPECT_EQ(p.events(), (std::vector<std::string>{"Option Changed: Show Notifications Changed to NO",
                                                  "Option Changed: Auto-open Assets Changed to NO",
                                                  "Option Changed: Auto-open Assets Changed to YES",
                                                  "Button Clicked: Help"}));
}

// The names are joined by a space only when both are given. Without any name the line is hidden,
// and the email grows from 12 to 13 points and moves up beside the picture's middle.
TEST(PreferencesViewControllerTest, NameLineFollowsTheNamesGiven) {
  struct Case {
    const char* name;
    const char* first;
    const char* last;
    bool nameShown;
    const char* shown;
    int emailPointSize;
  } cases[] = {
      {"both names", "Ada", "Lovelace", true, "Ada Lovelace", 12},
      {"last name alone", "", "Lovelace", true, "Lovelace", 12},
      {"first name alone", "Ada", "", true, "Ada", 12},
      {"no name", "", "", false, "", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    p.pane.updateWithUser(std::make_shared<Platform::VNTUser>("u", c.first, c.last, "ada@vantrel.test"));
    // isVisible needs the parents to be shown as well, which the fixture sees to.
    EXPECT_EQ(p.pane.nameField()->isVisible(), c.nameShown);
    if (c.nameShown) {
      EXPECT_EQ(p.pane.nameField()->text().toStdString(), c.shown);
    }
    EXPECT_EQ(p.pane.emailField()->text(), "ada@vantrel.test");
    EXPECT_EQ(p.pane.emailField()->font().family(), "Muli");
    EXPECT_EQ(p.pane.emailField()->font().pointSize(), c.emailPointSize);
    EXPECT_EQ(p.pane.emailBesideAvatarMiddle(), !c.nameShown);
    const QRect avatar = p.pane.avatarView()->geometry(), email = p.pane.emailField()->geometry();
    if (c.nameShown) {
      // Coordinates grow downwards: under a name, the email's bottom edge lies 4 pixels above the
      // picture's.
      EXPECT_EQ(avatar.bottom(), email.bottom() + 4);
    } else {
      // Alone, the email is centred 3 pixels above the picture's middle.
      EXPECT_EQ(email.center().y(), avatar.center().y() - 3);
    }
  }
}

// The contents change at once while the fade and the button's move take 800 ms, so the test checks
// the texts first and then follows the animation at its middle and its end.
TEST(PreferencesViewControllerTest, SigningOutEmptiesTheUserAndFadesItOutOver800ms) {
  Pane p;
  auto user = std::make_shared<Platform::VNTUser>("u", "Ada", "Lovelace", "ada@vantrel.test");
  p.pane.setLoggedIn(true);
  p.pane.updateWithUser(user);
  // Finishes the sign-in animation, so that the fade-out starts from full opacity with the button
  // at the right edge.
  p.t.scheduler->advance(800ms);
  const int width = p.pane.userInfoView()->width();
  VNTButton* button = p.pane.loginLogoutButton();
  EXPECT_EQ(p.pane.userInfoAlpha(), 1.0);
  EXPECT_EQ(button->x(), width - button->width() - 20);
  // isVisibleTo asks whether the button would show if the pane's view did, so it does not depend
  // on the window itself.
  EXPECT_TRUE(p.pane.uninstallButton()->isVisibleTo(p.pane.view()));

  p.pane.setLoggedIn(false);
  p.pane.updateWithUser(nullptr);
  EXPECT_TRUE(p.pane.nameField()->text().isEmpty());
  EXPECT_TRUE(p.pane.emailField()->text().isEmpty());
  EXPECT_EQ(p.pane.shownAvatar(), vnt_imageNamed("blankAvatar").toImage());
  EXPECT_FALSE(p.pane.uninstallButton()->isVisibleTo(p.pane.view()));
  // Already true although the button has yet to move: this tells where it is heading, while x()
  // tells where it is.
  EXPECT_TRUE(p.pane.loginButtonCentred());
  p.t.scheduler->advance(400ms);
  // Half of the 800 ms has passed; the range leaves room for a curve that is not linear.
  EXPECT_GT(p.pane.userInfoAlpha(), 0.3);
  EXPECT_LT(p.pane.userInfoAlpha(), 0.7);
  // Still right of its final place, so the button slides there and does not jump.
  EXPECT_GT(button->x(), width / 2 - button->width() / 2);
  p.t.scheduler->advance(400ms);
  EXPECT_EQ(p.pane.userInfoAlpha(), 0.0);
  EXPECT_EQ(button->x(), width / 2 - button->width() / 2);
  // A timer left running here would keep waking the application after the fade.
  EXPECT_EQ(p.t.scheduler->activeTimers(), 0u);  // the animation ended
}

// The pane observes the user it shows, so a picture that loads after the name still appears.
// Showing another user must end the earlier observation, or a late picture could replace the wrong
// person's.
TEST(PreferencesViewControllerTest, PictureArrivingLaterReplacesTheBlankOneAndOnlyTheShownUserIsFollowed) {
  Pane p;
  auto first = std::make_shared<Platform::VNTUser>("u1", "Ada", "", "ada@vantrel.test");
  p.pane.updateWithUser(first);
  EXPECT_EQ(p.pane.shownAvatar(), vnt_imageNamed("blankAvatar").toImage());
  QImage red(8, 8, QImage::Format_ARGB32);
  red.fill(Qt::red);
  first->setAvatar(red);
  // No runPending is needed: the change reaches the pane within setAvatar.
  EXPECT_EQ(p.pane.shownAvatar(), red);
  EXPECT_EQ(p.pane.nameField()->text(), "Ada");

  auto second = std::make_shared<Platform::VNTUser>("u2", "Bo", "", "bo@vantrel.test");
  p.pane.updateWithUser(second);
  // The pane has let go of the first user, although the test still holds it.
  EXPECT_EQ(first->observationCount(), 0u);
  EXPECT_EQ(p.pane.shownAvatar(), vnt_imageNamed("blankAvatar").toImage());
  first->setAvatar(QImage());
  EXPECT_EQ(p.pane.shownAvatar(), vnt_imageNamed("blankAvatar").toImage());
  // Exactly one observation: the change of user registers the pane once.
  EXPECT_EQ(second->observationCount(), 1u);
}

// The user can outlive the pane, as it does here, so the pane has to end its observation when
// destroyed; otherwise the next picture would call into a dead object.
TEST(PreferencesViewControllerTest, DestroyedPaneNoLongerFollowsThePicture) {
  VantrelTest::AppTestEnvironment t;
  auto user = std::make_shared<Platform::VNTUser>("u1", "Ada", "", "ada@vantrel.test");
  {
    // The inner scope destroys the pane while `user` and the environment live on.
    PreferencesViewController pane;
    pane.setServices(t.env, nullptr);
    pane.updateWithUser(user);
    EXPECT_EQ(user->observationCount(), 1u);
  }
  EXPECT_EQ(user->observationCount(), 0u);
  QImage red(8, 8, QImage::Format_ARGB32);
  red.fill(Qt::red);
  user->setAvatar(red);  // reaches nobody
  // Runs the clock past the 800 ms animation, so a timer left behind by the pane would fire here.
  t.scheduler->advance(1s);
}

// The alert does not block: the button's action returns with the window open, and the answer comes
// from a later click. Only "Yes" reaches the delegate, while both answers are reported as events.
TEST(PreferencesViewControllerTest, UninstallAlertAsksLowersThePopoverMeanwhileAndRestoresIt) {
  struct Case {
    const char* name;
    const char* button;
    std::vector<std::string> calls;
    const char* event;
  } cases[] = {
      {"No", "alertDefaultButton", {}, "Button Clicked: Uninstall All (NO)"},
      {"Yes", "alertAlternateButton", {"uninstallAll"}, "Button Clicked: Uninstall All (YES)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane p;
    p.pane.setLoggedIn(true);
    p.pane.uninstallButton()->action(*p.pane.uninstallButton());
    ASSERT_EQ(p.t.platform.modalWindows.size(), 1u);
    // Good only while the alert is open; the click below closes it, and after that the pointer is
    // not used.
    Platform::RecordingModalWindow* alert = p.t.platform.modalWindows.front();
    EXPECT_EQ(alert->find<QLabel>("alertMessage")->text(), "Uninstall All Products");
    EXPECT_EQ(alert->find<QLabel>("alertInformative")->text(),
              "Would you like to remove all installed products from Vantrel?");
    EXPECT_EQ(alert->find<QPushButton>("alertDefaultButton")->text(), "No");
    EXPECT_EQ(alert->find<QPushButton>("alertAlternateButton")->text(), "Yes");
    // While the question is open the popover sits at the floating level instead of its usual
    // pop-up menu level.
    EXPECT_EQ(p.popover->level(), Platform::kFloatingWindowLevel);
    alert->find<QPushButton>(c.button)->click();
    // Gives the closing of the alert and the work after it time to run before the results are
    // checked.
    p.t.scheduler->advance(100ms);
    EXPECT_TRUE(p.t.platform.modalWindows.empty());
    // Restored after either answer, not just after "No".
    EXPECT_EQ(p.popover->level(), Platform::kPopUpMenuWindowLevel);
    EXPECT_EQ(p.hub.calls, c.calls);
    EXPECT_EQ(p.events(), std::vector<std::string>{c.event});
    // Asking to uninstall everything does not sign the user out.
    EXPECT_TRUE(p.pane.loggedIn());
  }
}

}  // namespace
