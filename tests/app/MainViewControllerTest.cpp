/*
 * Runs the main controller inside a real AppDelegate on a test environment and checks how
 * sessions, transfers, drags and clicks change the selected tab, the badge, the status item and
 * the popover. Most tests prepare a session and hand it over with sessionDidChange(), which is
 * what moves the controller between signed in and signed out. Later changes to that session are
 * followed by an explicit update call in the tests. Requests answered through the scheduler, such
 * as signing out and opening help, need runPending() before their result can be seen.
 */
#include "app/MainViewController.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/AppDelegate.h"
#include "tests/app/AppTestEnvironment.h"

namespace {

using Vantrel::MainViewController;
using VantrelTest::AppTestEnvironment;

// The controller belongs to the AppDelegate, and hub is a plain pointer to it, fetched after
// awakeFromNib() has run. The environment is declared first and therefore outlives both.
struct Hub {
  AppTestEnvironment t;
  std::unique_ptr<Vantrel::AppDelegate> delegate;
  MainViewController* hub = nullptr;
  Hub() {
    delegate = std::make_unique<Vantrel::AppDelegate>(t.env);
    delegate->awakeFromNib();
    hub = delegate->mainViewController();
  }
  // Sets nothing but the identifier, so progress, error and pause state keep their defaults.
  std::shared_ptr<Vantrel::Platform::VNTTransfer> transfer(const std::string& id) {
    auto x = std::make_shared<Vantrel::Platform::VNTTransfer>();
    x->identifier = id;
    return x;
  }
};

TEST(MainViewControllerTest, SignedOutOnlySignInAndSettingsCanBeSelected) {
  Hub h;
  auto& bar = h.hub->tabSelectorViewController();
  // (The marketplace button is disabled while signed out: clicking it does nothing.)
  for (int tab : {Vantrel::kTabFileDrop, Vantrel::kTabWorkspaces, Vantrel::kTabTransfers}) {
    SCOPED_TRACE(tab);
    // Starts from Settings on purpose. A refused tab must lead to the sign-in pane; if the click
    // were simply ignored, Settings would stay selected and the check would fail.
    bar.userSelectTab(Vantrel::kTabSettings);
    bar.userSelectTab(tab);
    EXPECT_EQ(bar.selectedTab(), Vantrel::kTabSignIn);
    EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabSignIn);
  }
  bar.userSelectTab(Vantrel::kTabSettings);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabSettings);

  // The same kind of click that was refused above now succeeds, so the session is what makes the
  // difference.
  h.hub->sessionDidChange(h.t.sdk->newSession());
  bar.userSelectTab(Vantrel::kTabTransfers);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabTransfers);
}

TEST(MainViewControllerTest, DragsOverTheStatusItemKeepTheWorkspacesPaneOtherwiseShowFileDrop) {
  // The workspaces pane takes drops of its own and must not be replaced while files are dragged
  // over it; from the other two panes the drag leads to file drop.
  struct Case {
    int from;
    int expected;
  } cases[] = {{Vantrel::kTabWorkspaces, Vantrel::kTabWorkspaces},
               {Vantrel::kTabTransfers, Vantrel::kTabFileDrop},
               {Vantrel::kTabSettings, Vantrel::kTabFileDrop}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    Hub h;
    h.hub->sessionDidChange(h.t.sdk->newSession());
    h.hub->tabSelectorViewController().selectTab(c.from);
    h.hub->statusItemImageViewDidReceiveDragEvent(*h.delegate->statusItemView());
    EXPECT_TRUE(h.t.popover->isShown());
    EXPECT_EQ(h.hub->selectedTabViewIndex(), c.expected);
    // The popover's own view follows the same rule.
    h.hub->tabSelectorViewController().selectTab(c.from);
    h.hub->viewDidReceiveDraggingEvent(*h.hub->view());
    EXPECT_EQ(h.hub->selectedTabViewIndex(), c.expected);
  }
  Hub h;
  // Signed out the files wait in the file-drop pane while the sign-in pane shows.
  h.hub->statusItemImageViewDidReceiveFiles(*h.delegate->statusItemView(), {"/tmp/a.wav", "/tmp/b.wav"});
  EXPECT_TRUE(h.t.popover->isShown());
  EXPECT_EQ(h.hub->fileDropViewController().filesToUpload().value_or(std::vector<std::string>{}), (std::vector<std::string>{"/tmp/a.wav", "/tmp/b.wav"}));
  EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabSignIn);
  h.hub->sessionDidChange(h.t.sdk->newSession());
  h.hub->statusItemImageViewDidReceiveFiles(*h.delegate->statusItemView(), {"/tmp/c.wav"});
  // The new drop replaces the two waiting files; a list of three would mean that they were added
  // up.
  EXPECT_EQ(h.hub->fileDropViewController().filesToUpload().value_or(std::vector<std::string>{}), (std::vector<std::string>{"/tmp/c.wav"}));
  EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabFileDrop);
}

TEST(MainViewControllerTest, CurrentUploadSwapMovesTheFourObservations) {
  Hub h;
  auto session = h.t.sdk->newSession();
  auto a = h.transfer("A");
  auto b = h.transfer("B");
  session->uploader()->setCurrentTransfer(a);
  h.hub->sessionDidChange(session);
  // observedKeys() is compared as a whole list, so the order counts and so does a key observed
  // twice.
  const std::vector<std::string> four{"fractionCompleted", "finished", "error", "paused"};
  EXPECT_EQ(a->observedKeys(h.hub), four);

  session->uploader()->setCurrentTransfer(b);
  // Changing the uploader's current transfer is followed by this call, which compares it with the
  // observed one and moves the observers. If A kept its four, its progress would still reach the
  // controller after B had taken over.
  h.hub->__updateStatusIndication(session);
  EXPECT_TRUE(a->observedKeys(h.hub).empty());
  EXPECT_EQ(b->observedKeys(h.hub), four);
  EXPECT_EQ(h.hub->currentUpload(), b);

  // A new current download resets the opened flag; the same one keeps it.
  auto d1 = h.transfer("D1");
  session->downloader()->setCurrentTransfer(d1);
  h.hub->__updateStatusIndication(session);
  h.hub->setOpenedCurrentDownload(true);
  // Updates with D1 still current. The flag must survive this, otherwise each refresh would forget
  // that the download was already opened; it falls when D2 takes its place.
  h.hub->__updateStatusIndication(session);
  EXPECT_TRUE(h.hub->openedCurrentDownload());
  session->downloader()->setCurrentTransfer(h.transfer("D2"));
  h.hub->__updateStatusIndication(session);
  EXPECT_FALSE(h.hub->openedCurrentDownload());
  EXPECT_TRUE(d1->observedKeys(h.hub).empty());

  // Signing out drops every observation.
  h.hub->sessionDidChange(nullptr);
  // Counts all observers, not just those of the controller, so nothing at all may be left on the
  // transfer.
  EXPECT_EQ(b->observationCount(), 0u);
  EXPECT_EQ(h.hub->currentUpload(), nullptr);
}

TEST(MainViewControllerTest, BadgeCountsQueuedTransfersAndIconFollowsActivity) {
  Hub h;
  auto session = h.t.sdk->newSession();
  Vantrel::Platform::VNTTransferList ups, downs;
  for (int i = 0; i < 5; ++i) ups.push_back(h.transfer("u" + std::to_string(i)));
  for (int i = 0; i < 2; ++i) downs.push_back(h.transfer("d" + std::to_string(i)));
  session->uploader()->setTransfers(ups);
  session->downloader()->setTransfers(downs);
  h.hub->sessionDidChange(session);
  // 5 uploads and 2 downloads give 7: the badge adds both directions.
  EXPECT_EQ(h.hub->tabSelectorViewController().badgeValue(Vantrel::kTabTransfers), 7);
  // The status item is at 2 with a session whose transfers are queued but none is current. Syncing
  // raises it to 3, as a current upload does in the sign-out test, and signing out takes it to 1.
  EXPECT_EQ(h.delegate->statusItemView()->viewState(), 2);

  session->setSyncingWorkspaces(true);
  h.hub->__updateStatusIndication(session);
  EXPECT_EQ(h.delegate->statusItemView()->viewState(), 3);

  h.hub->sessionDidChange(nullptr);
  EXPECT_EQ(h.hub->tabSelectorViewController().badgeValue(Vantrel::kTabTransfers), 0);
  EXPECT_EQ(h.delegate->statusItemView()->viewState(), 1);
}

TEST(MainViewControllerTest, RefusedSignOutChangesNothing) {
  Hub h;
  auto session = h.t.sdk->newSession();
  Vantrel::Platform::VNTTransferList ups{h.transfer("u1")};
  session->uploader()->setTransfers(ups);
  session->uploader()->setCurrentTransfer(ups[0]);
  h.hub->sessionDidChange(session);
  // Makes the SDK refuse the sign-out. The controller has to wait for that answer before it clears
  // anything: the session, badge, icon and REST side are all compared with their state before the
  // attempt.
  h.t.sdk->updaterBusy = true;
  h.hub->__signOut();
  h.t.scheduler->runPending();
  EXPECT_EQ(h.hub->userSession(), session);
  EXPECT_EQ(h.hub->tabSelectorViewController().badgeValue(Vantrel::kTabTransfers), 1);
  EXPECT_EQ(h.delegate->statusItemView()->viewState(), 3);
  EXPECT_EQ(h.t.sdk->rest.currentSession(), session);
  // Stops the test if there is not exactly one notification, because the next line reads the first
  // element.
  ASSERT_EQ(h.t.center->scheduled.size(), 1u);
  EXPECT_EQ(h.t.center->scheduled[0]->userInfo.at(Vantrel::VNTUserNotificationTypeKey),
            Vantrel::VNTUserNotificationTypeErrorLoggingOut);

  // Now the sign-out goes through. The password and e-mail are stored first, so that their
  // different treatment can be seen.
  h.t.sdk->updaterBusy = false;
  h.t.sdk->password = "secret";
  h.t.env.defaults->setString(Vantrel::kEmailDefaultsKey, "me@vantrel.test");
  h.hub->__signOut();
  h.t.scheduler->runPending();
  EXPECT_EQ(h.hub->userSession(), nullptr);
  EXPECT_EQ(h.t.sdk->rest.currentSession(), nullptr);
  // The password leaves the keychain; the e-mail stays for the next sign-in.
  EXPECT_FALSE(h.t.sdk->password);
  EXPECT_EQ(h.t.env.defaults->stringForKey(Vantrel::kEmailDefaultsKey), "me@vantrel.test");
  EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabSignIn);
}

TEST(MainViewControllerTest, PopoverOpensOnlyOnAScreenBelowTheStatusItem) {
  Hub h;
  // With the status item off every screen there is nothing to anchor the popover to, so the toggle
  // must leave it closed.
  h.t.statusItem->onScreen = false;
  h.hub->togglePopover();
  EXPECT_FALSE(h.t.popover->isShown());
  h.t.statusItem->onScreen = true;
  h.delegate->statusItemView()->simulateClick();
  EXPECT_TRUE(h.t.popover->isShown());
  // The popover has to hang from the status item's own frame. The second click further down closes
  // it again, so the click is a toggle as well.
  EXPECT_EQ(h.t.popover->lastAnchor, h.t.statusItem->frame);
  EXPECT_EQ(h.t.popover->lastEdge, Vantrel::Platform::RectEdge::MaxY);
  EXPECT_TRUE(h.t.popover->transient);
  h.delegate->statusItemView()->simulateClick();
  EXPECT_FALSE(h.t.popover->isShown());
}

TEST(MainViewControllerTest, HelpOpensOnlyWebAddresses) {
  // Without an address from the SDK the help centre is opened instead. An address with a file or
  // javascript scheme opens nothing at all; it does not fall back to the help centre.
  struct Case {
    std::optional<std::string> fromSdk;
    std::vector<std::string> opened;
  } cases[] = {
      {std::string("https://help.vantrel.test/a"), {"https://help.vantrel.test/a"}},
      {std::nullopt, {Vantrel::kHelpCentreURL}},
      {std::string("file:///etc/passwd"), {}},
      {std::string("javascript:alert(1)"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fromSdk.value_or("(none)"));
    Hub h;
    h.t.sdk->helpURL = c.fromSdk;
    h.hub->__openHelp();
    h.t.scheduler->runPending();
    EXPECT_EQ(h.t.workspace->openedURLs, c.opened);
  }
}

TEST(MainViewControllerTest, SessionsFromTheRestSideAndSignInTabs) {
  Hub h;
  auto session = h.t.sdk->newSession();
  session->setWorkspaces({std::make_shared<Vantrel::Platform::VNTWorkspace>("w1", "One")});
  // Publishes the session on the REST side without calling the controller, which must be listening
  // there and take it over by itself.
  h.t.sdk->rest.publishSession(session);
  EXPECT_EQ(h.hub->userSession(), session);
  // The controller sets this on the session it receives; the test never does.
  EXPECT_EQ(session->workspaceSortOrder, 3);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabWorkspaces);

  auto withAd = h.t.sdk->newSession();
  withAd->ad = Vantrel::Platform::MKTAd{"ad1", "Offer", "https://x.test/"};
  h.hub->sessionDidChange(withAd);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), Vantrel::kTabAdvertisement);
  // One event in total: the first session had no advertisement and must not have recorded one.
  ASSERT_EQ(h.t.sdk->events.size(), 1u);
  EXPECT_EQ(h.t.sdk->events[0].name, "Ad Event");
  EXPECT_EQ(h.t.sdk->events[0].attributes.at("Event"), "Displayed");

  // A URL that arrives signed out is downloaded once after the next sign-in.
  h.hub->sessionDidChange(nullptr);
  // There is no session to download with, so the address has to wait. The first of the two
  // sign-ins below uses it and must also clear it, or the second would download the project again.
  h.hub->downloadUrl("https://www.vantrel.io/project/1");
  EXPECT_TRUE(h.t.sdk->downloads.empty());
  h.hub->sessionDidChange(h.t.sdk->newSession());
  h.hub->sessionDidChange(h.t.sdk->newSession());
  EXPECT_EQ(h.t.sdk->downloads, std::vector<std::string>{"https://www.vantrel.io/project/1"});
}

TEST(MainViewControllerTest, MarketplaceTabOnlyWithLicencesOrPurchases) {
  Hub h;
  auto session = h.t.sdk->newSession();
  h.hub->sessionDidChange(session);
  EXPECT_FALSE(h.hub->marketplaceTabShown());
  EXPECT_FALSE(h.hub->tabSelectorViewControllerTabSupported(h.hub->tabSelectorViewController(), 3));
  session->setLicenses({{"l1", "Reverb"}});
  // Called after the licence is added so that the tab is judged anew. The shown state and the
  // answer given to the tab bar for index 3 must change together.
  h.hub->__showHideMarketplaceTab(session);
  EXPECT_TRUE(h.hub->marketplaceTabShown());
  EXPECT_TRUE(h.hub->tabSelectorViewControllerTabSupported(h.hub->tabSelectorViewController(), 3));
}

}  // namespace
