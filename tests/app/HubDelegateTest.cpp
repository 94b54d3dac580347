/*
 * Drives the main controller as the popover's panes, the SDK, notification clicks and scripts
 * would, and checks what comes out: uploads, downloads, notices, opened links, selected tabs. Most
 * tests build a fixture holding a test environment, an application delegate and a signed-in
 * session with one workspace. The environment's doubles record calls in lists, which a test reads
 * or clears between steps. Work put on the scheduler runs when a test calls runPending, so results
 * that arrive that way are checked after it. Two tests build their own environment, because their
 * SDK or saved values must be in place before the delegate exists.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "platform/sdk/SimulatedSDK.h"
#include "tests/app/AppTestEnvironment.h"
#include "tests/app/RecordingInstallerActions.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace Vantrel;
using Platform::VNTError;

// The environment is declared first, so it is built before the delegate that takes its env and
// destroyed after it. The hub pointer is borrowed from the delegate and valid as long as the
// delegate lives.
struct Hub {
  VantrelTest::AppTestEnvironment t;
  std::unique_ptr<AppDelegate> delegate;
  MainViewController* hub = nullptr;
  std::shared_ptr<Platform::VNTUserSession> session;
  // Brings the application up in the order the tests rely on: delegate, nib, controller, then the
  // session. With false it stops before the session, which stays null, so such a test must not use
  // it.
  explicit Hub(bool signedIn = true) {
    delegate = std::make_unique<AppDelegate>(t.env);
    delegate->awakeFromNib();
    hub = delegate->mainViewController();
    t.statusItem->onScreen = true;
    if (!signedIn) return;
    session = t.sdk->newSession();
    // The identifier "me" matters to the publication test, where a message by the same user posts
    // nothing, and the address appears in the password notice's text.
    session->setUser(std::make_shared<Platform::VNTUser>("me", "Me", "", "me@vantrel.test"));
    session->setWorkspaces(
        {std::make_shared<Platform::VNTWorkspace>("w1", "Band", "https://vantrel.io/w/w1", "https://vantrel.io/w/w1/assets")});
    hub->didLoginWithSession(session, false);
    // Runs what the sign-in queued, so that a test starts from a settled state and not halfway
    // through it.
    t.scheduler->runPending();
  }
  // Makes a one-byte file in the environment's directory. The stream is a temporary, closed at the
  // end of its statement, so the file is complete on disk before its path is returned.
  std::string file(const std::string& name) {
    const auto p = t.dir / name;
    std::ofstream(p) << "x";
    return p.string();
  }
  // Flattens the posted notifications to "title | text" in the order they were scheduled, so a
  // test can compare the whole list at once and catch an extra or missing notice.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : t.center->scheduled) out.push_back(n->title + " | " + n->informativeText);
    return out;
  }
};

// The cases share one hub and one result variable, so each step depends on what the step before
// left in them.
TEST(HubDelegateTest, PublishingChecksEveryFileBeforeTheFirstUpload) {
  Hub h;
  const Platform::VNTWorkspace w{"w1", "Band"};
  h.hub->tabSelectorViewController().selectTab(kTabFileDrop);
  // Starts as an error no case expects. A handler that was not called would leave code -1,
  // distinct both from success, which is nullopt, and from the refusal with code 23.
  std::optional<VNTError> result = VNTError{"none", -1, ""};
  auto handler = [&](std::optional<VNTError> e) { result = std::move(e); };
  const std::string a = h.file("a.wav"), c = h.file("c.wav");
  // The path is built but no file is made. It is put between two good files, so an upload loop
  // that checked as it went would already have started a.wav.
  const std::string missing = (h.t.dir / "b.wav").string();
  h.hub->fileDropViewControllerUploadedFiles(h.hub->fileDropViewController(), std::vector{a, missing, c}, w, "take 2",
                                             true, handler);
  EXPECT_TRUE(h.t.sdk->uploads.empty());  // not even the good first one
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, 23);
  EXPECT_EQ(result->domain, Platform::VNTFrameworkErrorDomain);
  EXPECT_EQ(result->localizedDescription, "File not found");
  EXPECT_EQ(result->failureReason, "Unable to locate the file: b.wav");
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabFileDrop);

  // The root, however it is written, has no name to upload under: refused
  // before the good first file starts.
  for (const std::string root : {"/", "/tmp/.."}) {
    SCOPED_TRACE(root);
    // Cleared so that the error found below must come from this root and not from the missing file
    // or the root before it.
    result = std::nullopt;
    h.hub->fileDropViewControllerUploadedFiles(h.hub->fileDropViewController(), std::vector<std::string>{a, root}, w,
                                               "", true, handler);
    EXPECT_TRUE(h.t.sdk->uploads.empty());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->localizedDescription, "This cannot be uploaded: it has no name.");
  }

  // A package travels as a file, a plain folder as a folder; then the uploads show.
  h.t.sdk->uploads.clear();
  // Moves the transfers pane off its uploads sub-tab, so that finding uploads shown at the end
  // proves that publishing switched to it.
  h.hub->transfersViewController().showTab(kTransfersCompleted, std::nullopt);
  // Both are directories on disk; what differs is the package's extension, and that has to decide
  // how they are sent.
  std::filesystem::create_directories(h.t.dir / "Song.logicx");
  std::filesystem::create_directories(h.t.dir / "stems");
  const std::string package = (h.t.dir / "Song.logicx").string(), folder = (h.t.dir / "stems").string();
  h.hub->fileDropViewControllerUploadedFiles(h.hub->fileDropViewController(), std::vector{package, folder}, w, "",
                                             false, handler);
  // The trailing slash marks the folder: "stems" is sent as "stems/", while "Song.logicx" keeps
  // its path as given.
  EXPECT_EQ(h.t.sdk->uploads, (std::vector<std::string>{package + "|w1|0|", folder + "/|w1|0|"}));
  // The variable still held the last root's refusal, so being empty now shows that the handler was
  // called with no error.
  EXPECT_FALSE(result);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabTransfers);
  // The sub-tab constants count from one and the shown item from zero, hence the subtraction here
  // and in the click test.
  EXPECT_EQ(h.hub->transfersViewController().shownTabViewItem(), kTransfersUploads - 1);

  // Only a comment: the text is published and the tab stays.
  h.hub->tabSelectorViewController().selectTab(kTabFileDrop);
  h.hub->fileDropViewControllerUploadedFiles(h.hub->fileDropViewController(), std::nullopt, w, "hello", true, handler);
  // An empty list must act like no list at all, and a null handler must be accepted, since this
  // call passes one.
  h.hub->fileDropViewControllerUploadedFiles(h.hub->fileDropViewController(), std::vector<std::string>{}, w, "again",
                                             true, nullptr);
  h.t.scheduler->runPending();
  EXPECT_EQ(h.t.sdk->publishedTexts, (std::vector<std::string>{"w1|hello", "w1|again"}));
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabFileDrop);
}

// Covers both ends of a URL download: refusal before the SDK is asked, and an accepted one that
// later fails. The return value is the refusal's text, or empty when the download was accepted.
TEST(HubDelegateTest, UrlDownloads) {
  Hub h;
  // A refusal is shown as a failed download is, and told to the caller.
  const std::string refusal = "Only https links on Vantrel's hosts are downloaded.";
  // Each entry breaks a different rule: plain http, a foreign host, a known name used as the start
  // of a foreign host, two other schemes, and a user name before a good host.
  const char* const refused[] = {"http://vantrel.io/a", "https://evil.example/a", "https://vantrel.io.evil.example/a",
                                 "javascript:alert(1)", "file:///etc/passwd", "https://user@vantrel.io/a"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    VantrelTest::LogCapture capture;
    EXPECT_EQ(h.hub->downloadUrl(url), refusal);
    // The log tells the refusal apart by its error's domain and code, never naming the URL.
    std::vector<std::string> lines;
    for (const auto& line : capture.finish()) lines.push_back(line.level + " " + line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"WARN Refused a download URL that is not https on a known host",
                                               "WARN Download request failed: error domain NSURLErrorDomain, code -1002",
                                               "INFO User Notification: untyped, object (none)"}));
  }
  // Parentheses select the constructor taking a count and a value: one identical notice is
  // expected for each refused URL.
  EXPECT_EQ(h.titles(), std::vector<std::string>(std::size(refused), "Error processing download request | " + refusal));
  EXPECT_TRUE(h.t.sdk->downloads.empty());
  // Emptied so that the later check sees just the notice of the failed download.
  h.t.center->scheduled.clear();

  EXPECT_EQ(h.hub->downloadUrl("https://vantrel.io/a"), "");
  h.hub->downloadUrl("https://staging.vantrel.io/b");  // dropped: one runs
  EXPECT_EQ(h.t.sdk->downloads, std::vector<std::string>{"https://vantrel.io/a"});
  ASSERT_EQ(h.t.sdk->downloadCompletions.size(), 1u);
  {
    VantrelTest::LogCapture capture;
    // The recorded completion is called by hand to end the running download, here with an error.
    // Until this point the download counts as running, which is why the second URL was dropped.
    h.t.sdk->downloadCompletions[0](VNTError{"VNTWebErrorDomain", 404, "No such project"});
    // Beside the untyped notice's line, what the error was.
    std::vector<std::string> lines;
    for (const auto& line : capture.finish()) lines.push_back(line.level + " " + line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"WARN Download request failed: error domain VNTWebErrorDomain, code 404",
                                               "INFO User Notification: untyped, object (none)"}));
  }
  EXPECT_FALSE(h.hub->downloadingURL());
  EXPECT_EQ(h.titles(), std::vector<std::string>{"Error processing download request | No such project"});
  // Accepted again, which shows that a failure frees the single download slot as well as reporting
  // the error.
  h.hub->downloadUrl("https://www.vantrel.io/c");
  EXPECT_EQ(h.t.sdk->downloads.back(), "https://www.vantrel.io/c");
}

// One folder request can be answered from two sides, the panel or a script. Whichever gives a
// valid folder first ends it, and a refused folder leaves it open for another try.
TEST(HubDelegateTest, FolderRequestAnsweredByThePanelOrByScript) {
  Hub h;
  std::vector<std::optional<std::string>> answers;
  // Opens a request whose validation accepts paths starting with "/ok" and otherwise reports code
  // 9. Answers are appended, not overwritten, so a second or unwanted answer would show in the
  // list.
  auto ask = [&] {
    h.hub->getFolderURLFromUser(
        "Choose", "", [](const std::string& f, VNTError* e) {
          if (f.starts_with("/ok")) return true;
          if (e) *e = VNTError{"V", 9, "Not writable"};
          return false;
        },
        [&](const std::optional<std::string>& f) { answers.push_back(f); });
  };
  // No request pending: the script is refused.
  VNTError error;
  EXPECT_FALSE(h.hub->setWorkspaceDownloadLocation("/ok/a", &error));
  EXPECT_EQ(error.domain, "VNTAppleScriptDomain");
  EXPECT_EQ(error.code, 1);

  ask();
  ASSERT_TRUE(h.t.folderPanel && h.t.folderPanel->open);
  EXPECT_EQ(h.t.folderPanel->title, "Choose");
  EXPECT_FALSE(h.t.folderPanel->choose(std::string("/bad")));  // the validation vets the panel's choice
  EXPECT_TRUE(h.t.folderPanel->choose(std::string("/ok/panel")));
  EXPECT_FALSE(h.hub->folderRequestPending());

  ask();
  // The path itself would pass validation, so the refusal with code 2 can come only from the user
  // id, which differs from the id this process runs under.
  EXPECT_FALSE(h.hub->setWorkspaceDownloadLocationFromScript("/ok/other", ::geteuid() + 1, &error));
  EXPECT_EQ(error.code, 2);
  // Here the validation's own code 9 reaches the script's caller, and the request survives, so the
  // next call can still answer it.
  EXPECT_FALSE(h.hub->setWorkspaceDownloadLocation("/bad", &error));
  EXPECT_EQ(error.code, 9);
  EXPECT_TRUE(h.hub->folderRequestPending());
  EXPECT_TRUE(h.hub->setWorkspaceDownloadLocationFromScript("/ok/script", ::geteuid(), &error));
  EXPECT_FALSE(h.hub->folderRequestPending());  // the panel is closed and gone
  EXPECT_FALSE(h.hub->setWorkspaceDownloadLocation("/ok/again", &error));  // answered once only
  h.t.scheduler->runPending();
  // Two requests, two answers: neither "/bad" nor the other user's folder nor the late "/ok/again"
  // reached the callback.
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"/ok/panel", "/ok/script"}));

  ask();
  // Choosing nothing is a cancel. The caller is still told, with nullopt, so it is not left
  // waiting.
  h.t.folderPanel->choose(std::nullopt);
  EXPECT_EQ(answers.back(), std::nullopt);
}

// The sender is shown by name, or by address when the name is empty. With neither, or when the
// sender is the signed-in user, nothing is posted. A file and a comment share one sentence, and a
// comment alone follows the sender and a colon.
TEST(HubDelegateTest, NewPublicationTexts) {
  struct Case {
    Platform::VNTPublication p;
    std::vector<std::string> posted;
  } cases[] = {
      {{"u2", "Ann", "ann@x.test", "Mix", "Louder"}, {"New message in Band | Ann uploaded Mix and commented: Louder"}},
      {{"u2", "", "ann@x.test", "Mix", ""}, {"New message in Band | ann@x.test uploaded Mix."}},
      {{"u2", "Ann", "", "", "Hi"}, {"New message in Band | Ann: Hi"}},
      {{"u2", "", "", "Mix", "Hi"}, {}},
      {{"me", "Me", "", "Mix", "Mine"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p.text);
    // A fresh hub for each case keeps one case's notices out of the next one's list.
    Hub h;
    h.hub->workspaceHasNewPublications({"w1", "Band"}, {c.p});
    EXPECT_EQ(h.titles(), c.posted);
    if (!c.posted.empty()) {
      // The notice carries the workspace's identifier, the same value from which a click on a new
      // publication finds the page to open in the click test.
      EXPECT_EQ(h.t.center->scheduled[0]->userInfo.at(VNTUserNotificationObjectIdentifierKey), "w1");
    }
  }
}

// What each click does, seen where the user sees it: the tab the popover
// shows, the transfers' sub-tab and selected row, the marketplace's page, the
// install the SDK was asked to start, what the desktop opened.
TEST(HubDelegateTest, NotificationClicksByType) {
  // This hub exists for its directory: it lives through the whole loop, so the file in it stays on
  // disk while each case builds and drops its own hub.
  Hub probe;
  const std::string existing = probe.file("done.wav");
  // The first group of fields is the notification, the rest is the state expected afterwards.
  // Fields a click should not touch hold the starting state set in the loop, so each case also
  // checks that nothing else moved.
  struct Case {
    const char* type;
    bool action;
    std::string id;
    std::vector<std::string> urls, files;
    std::vector<std::string> installsStarted;
    int tab;  // the popover's tab; file drop where nothing else was chosen
    int64_t transfersSubTab;
    bool failedRowSelected;
    int64_t marketplacePage;
    bool popover;
  } cases[] = {
      {VNTUserNotificationTypeTransferFailed, false, "t1", {}, {}, {}, kTabTransfers, kTransfersCompleted, true,
       kMarketplacePurchases, true},
      {VNTUserNotificationTypeTransferFailed, true, "t1", {}, {}, {}, kTabFileDrop, kTransfersUploads, false,
       kMarketplacePurchases, false},
      {VNTUserNotificationTypePasswordChanged, false, "", {}, {}, {}, kTabFileDrop, kTransfersUploads, false,
       kMarketplacePurchases, true},
      {VNTUserNotificationTypeDownloadCompleted, true, "d1", {}, {existing}, {}, kTabFileDrop, kTransfersUploads, false,
       kMarketplacePurchases, false},
      {VNTUserNotificationTypeUpdateAvailable, true, "inst-7", {}, {}, {"inst-7"}, kTabFileDrop, kTransfersUploads,
       false, kMarketplacePurchases, false},
      {VNTUserNotificationTypeUpdateAvailable, false, "inst-7", {}, {}, {}, kTabMarketplace, kTransfersUploads, false,
       kMarketplaceInstallers, true},
      {VNTUserNotificationTypeCCExpired, false, "https://vantrel.io/manage", {"https://vantrel.io/manage"}, {}, {},
       kTabFileDrop, kTransfersUploads, false, kMarketplacePurchases, false},
      {VNTUserNotificationTypeCCAboutToExpire, false, "file:///etc/passwd", {}, {}, {}, kTabFileDrop,
       kTransfersUploads, false, kMarketplacePurchases, false},
      {VNTUserNotificationTypeNewPublication, false, "w1", {"https://vantrel.io/w/w1"}, {}, {}, kTabFileDrop,
       kTransfersUploads, false, kMarketplacePurchases, false},
      {"", false, "x", {}, {}, {}, kTabFileDrop, kTransfersUploads, false, kMarketplacePurchases, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.action ? " action" : " click"));
    Hub h;
    // A product with an update (so the marketplace is offered) and a failed transfer.
    auto actions = std::make_shared<VantrelTest::RecordingInstallerActions>();
    // The same product is installed and listed as an update, and its ID equals the notifications'
    // object identifier, so the action on an available update can find it. The recorder is kept
    // here to read which installs it started.
    auto product = std::make_shared<Platform::VNTInstaller>();
    product->ID = "inst-7";
    product->name = "Reverb";
    product->actions = actions;
    h.session->setLicenses({{"l1", "Reverb"}});
    h.session->setInstallers({product});
    h.session->updater()->setInstallerUpdates({product});
    auto failed = std::make_shared<Platform::VNTTransfer>();
    // Matches the identifier in the failed-transfer cases, where a plain click must select this
    // row.
    failed->identifier = "t1";
    failed->fileURL = existing;
    h.session->setCompletedTransfers({failed});
    h.t.scheduler->runPending();
    // Somewhere else than where a click may lead.
    h.hub->tabSelectorViewController().selectTab(kTabFileDrop);
    h.hub->transfersViewController().showTab(kTransfersUploads, std::nullopt);
    h.hub->marketplaceViewController().tabSelector().selectTab(kMarketplacePurchases);
    ASSERT_EQ(h.hub->selectedTabViewIndex(), kTabFileDrop);

    Platform::UserNotification n;
    // For the untyped case the key is left out altogether, not stored as an empty string.
    if (*c.type) n.userInfo[VNTUserNotificationTypeKey] = c.type;
    n.userInfo[VNTUserNotificationObjectIdentifierKey] = c.id;
    // Set for every type, so the expected empty file lists show that a path in a notification is
    // not enough to get it opened.
    n.userInfo[VNTUserNotificationFilePathKey] = existing;
    // The second argument tells the notification's action button from a click on its body. For an
    // available update the button starts the install, while the body leads to the installers page.
    h.hub->didActivateNotification(n, c.action);
    EXPECT_EQ(h.t.workspace->openedURLs, c.urls);
    EXPECT_EQ(h.t.workspace->openedFiles, c.files);
    EXPECT_EQ(actions->started, c.installsStarted);
    EXPECT_EQ(h.hub->selectedTabViewIndex(), c.tab);
    auto& transfers = h.hub->transfersViewController();
    EXPECT_EQ(transfers.shownTabViewItem(), c.transfersSubTab - 1);
    const auto& completedRows = transfers.rows(kTransfersCompleted);
    ASSERT_EQ(completedRows.size(), 1u);
    EXPECT_EQ(completedRows[0]->selected(), c.failedRowSelected);
    EXPECT_EQ(h.hub->marketplaceViewController().shownPage(), c.marketplacePage - 1);
    EXPECT_EQ(h.t.popover->isShown(), c.popover);
  }
}

// Four ways to lose a session, which must all log out of the SDK and keep the saved address. They
// differ in the notice posted and in whether the password stays.
TEST(HubDelegateTest, AccountEventsSignOutTheSameWay) {
  struct Case {
    const char* name;
    std::function<void(MainViewController&)> event;
    std::vector<std::string> posted;
    bool passwordKept;
  } cases[] = {
      {"password changed", [](MainViewController& m) { m.passwordChanged(); },
       {"Your password has changed! | The password for user \"me@vantrel.test\" has changed. Please sign in again."},
       false},
      {"agent lost", [](MainViewController& m) { m.ostrevanUnavailable(); },
       {"Communication error | Vantrel encountered a communication error. Please sign in again."}, false},
      {"signed out by the user", [](MainViewController& m) { m.__signOut(); }, {}, false},
      {"client key expired", [](MainViewController& m) { m.clientKeyExpired(); }, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub h;
    // Without a saved password, the check that it was removed would pass with nothing having been
    // done.
    h.t.sdk->password = "secret";
    h.t.env.defaults->setString(kEmailDefaultsKey, "me@vantrel.test");
    c.event(*h.hub);
    h.t.scheduler->runPending();
    EXPECT_EQ(h.titles(), c.posted);
    EXPECT_NE(std::find(h.t.sdk->calls.begin(), h.t.sdk->calls.end(), "logout"), h.t.sdk->calls.end());
    EXPECT_EQ(h.t.sdk->password.has_value(), c.passwordKept);
    EXPECT_EQ(h.t.env.defaults->stringForKey(kEmailDefaultsKey), "me@vantrel.test");
    // Not checked for the expired key: its kept password allows a new sign-in, so a session may be
    // present again by now.
    if (!c.passwordKept) {
      EXPECT_EQ(h.hub->userSession(), nullptr);
    }
  }
  // An expired key signs in again from the saved values.
  Hub h;
  h.t.sdk->password = "secret";
  h.t.env.defaults->setString(kEmailDefaultsKey, "me@vantrel.test");
  h.hub->clientKeyExpired();
  // Several rounds, because work run in one round may queue the next step between the logout and
  // the finished sign-in.
  for (int i = 0; i < 3; ++i) h.t.scheduler->runPending();
  EXPECT_EQ(h.t.sdk->calls.back(), "signIn:me@vantrel.test|secret");
  EXPECT_NE(h.hub->userSession(), nullptr);
  // The fixture still holds the old session, so its address cannot have been reused and unequal
  // pointers do mean a new session.
  EXPECT_NE(h.hub->userSession(), h.session);
}

TEST(HubDelegateTest, TransfersPaneActions) {
  Hub h;
  auto t = [](const char* id) {
    auto x = std::make_shared<Platform::VNTTransfer>();
    x->identifier = id;
    return x;
  };
  auto a = t("a"), b = t("b"), c = t("c"), d = t("d");
  h.session->uploader()->setTransfers({a, b, c, d});
  auto& pane = h.hub->transfersViewController();
  // Moves d and b to before a. Taking them out of a, b, c, d leaves a, c; putting them back gives
  // b, d, a, c. The moved items keep their order in the queue, not the order in which they were
  // passed.
  h.hub->transfersViewControllerMovedUploads(pane, {d, b}, a);
  EXPECT_EQ(h.session->uploader()->transfers(), (Platform::VNTTransferList{b, d, a, c}));
  h.hub->transfersViewControllerDidPauseTransfers(pane, true);
  EXPECT_TRUE(h.session->transfersPaused());
  h.session->setCompletedTransfers({a});
  h.hub->transfersViewControllerDidClearCompleted(pane);
  EXPECT_TRUE(h.session->completedTransfers().empty());
  // Makes the SDK double fail the restart, so the error's description must reach the user as a
  // notice.
  h.t.sdk->restartError = VNTError{"X", 1, "Gone"};
  h.hub->transfersViewControllerRestartedDownload(pane, a);
  EXPECT_EQ(h.titles(), std::vector<std::string>{"Error retrying download | Gone"});
}

// Follows a whole launch with saved values, so it calls the delegate's start-up methods itself;
// the fixture leaves out init and the end of launching.
TEST(HubDelegateTest, AutoSignInWaitsForTheDatabaseAndEnvironment) {
  VantrelTest::AppTestEnvironment t;
  t.sdk->password = "secret";
  t.env.defaults->setString(kEmailDefaultsKey, "me@vantrel.test");
  t.env.defaults->setPersistentDomainString(kEnvironmentDefaultsKey, "staging.vantrel.io");
  AppDelegate d(t.env);
  d.init();
  d.awakeFromNib();
  d.applicationDidFinishLaunching(false);
  t.scheduler->runPending();
  // The full list is compared because the order is the point: the database location and the
  // environment must be set before the sign-in, which comes last.
  EXPECT_EQ(t.sdk->calls, (std::vector<std::string>{"init:YES", "setDatabaseLocation", "setEnvironment:staging.vantrel.io",
                                                    "setEnvironment:staging.vantrel.io", "signIn:me@vantrel.test|secret"}));
  EXPECT_NE(d.mainViewController()->userSession(), nullptr);
}

TEST(HubDelegateTest, SecondFactorAndCancel) {
  Hub h(false);
  // Its method does nothing and so never answers. The test needs just an object whose identity can
  // be followed from the hub to the code pane.
  struct Verifier : Platform::VNTLoginVerifier {
    void verifyLoginWithCode(const std::string&, bool,
                             std::function<void(std::shared_ptr<Platform::VNTUserSession>, std::optional<VNTError>)>) override {}
  };
  auto v = std::make_shared<Verifier>();
  h.hub->loginWithVerifier(v);
  EXPECT_EQ(h.hub->loginMfaViewController().loginVerifier(), v);
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabVerificationCode);
  h.hub->cancelMfa(h.hub->loginMfaViewController());
  EXPECT_EQ(h.hub->selectedTabViewIndex(), kTabSignIn);
  auto s = h.t.sdk->newSession();
  h.hub->didLoginWithSession(s);
  EXPECT_EQ(h.hub->userSession(), s);
  // Signing in also makes the hub the session's delegate, which is how the session's later events
  // can reach it.
  EXPECT_EQ(s->delegate, h.hub);
}

// The code is typed as soon as the pane asks for it: after a sign-in typed
// into the popover (and ended with Return), the code field has the keyboard
// focus, and so it has when the popover, closed meanwhile (the user went to
// read the code elsewhere), is opened again.
TEST(HubDelegateTest, TheVerificationCodeFieldTakesTheFocusWhenItsPaneShows) {
  struct Case {
    const char* name;
    bool closedMeanwhile;
  };
  for (const Case& c : {Case{"the popover open", false}, Case{"the popover closed meanwhile and opened again", true}}) {
    SCOPED_TRACE(c.name);
    VantrelTest::AppTestEnvironment t;
    std::string error;
    // A single account that asks for a code after the password, so that the sign-in below stops at
    // the verification pane.
    const auto scenario = Platform::parseScenario(
        R"({"accounts": [{"email": "mfa@vantrel.test", "password": "pw", "mfa_code": "123456", "user": {"identifier": "u2"}}]})",
        &error);
    ASSERT_TRUE(scenario) << error;
    // Replaced before the delegate is built from this environment, so that the delegate starts
    // with the simulated SDK.
    t.env.sdk = std::make_shared<Platform::SimulatedSDK>(t.scheduler, *scenario, nullptr);
    AppDelegate delegate(t.env);
    delegate.awakeFromNib();
    MainViewController& hub = *delegate.mainViewController();
    QWidget* window = hub.view();
    window->resize(360, 480);
    // Shows and activates the window and tells whether that worked. A widget has the keyboard
    // focus only in the active window, so without this the focus checks would mean nothing.
    const auto open = [&] {
      window->show();
      window->activateWindow();
      QApplication::setActiveWindow(window);
      QApplication::processEvents();
      return QApplication::activeWindow() == window;
    };
    if (!open()) GTEST_SKIP() << "the offscreen platform made no window active";
    QLineEdit* password = hub.loginViewController().passwordField();
    hub.loginViewController().emailField()->setText("mfa@vantrel.test");
    password->setText("pw");
    password->setFocus();
    ASSERT_TRUE(password->hasFocus());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(password, &press);
    // Hidden after Return but before the queue runs, so the switch to the code pane happens while
    // the window is closed.
    if (c.closedMeanwhile) window->hide();
    t.scheduler->runPending();
    ASSERT_EQ(hub.selectedTabViewIndex(), kTabVerificationCode);
    if (c.closedMeanwhile) {
      ASSERT_TRUE(open());
    }
    QApplication::processEvents();
    // Read just for the failure message, to name the widget that took the focus instead.
    const QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(hub.loginMfaViewController().mfaCodeField()->hasFocus())
        << "focus on " << (focused ? focused->objectName().toStdString() : "nothing");
    window->hide();
  }
}

}  // namespace

namespace {

// A path that exists may still be neither a file nor a folder. A pipe and a device are refused
// with code 23 and a reason, while an ordinary file in the same setup goes through.
TEST(HubDelegateTest, OnlyFilesAndFoldersAreUploaded) {
  Hub h;
  const Platform::VNTWorkspace w{"w1", "Band"};
  const std::string fifo = (h.t.dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool refused;
  } cases[] = {{fifo, true}, {"/dev/null", true}, {h.file("ok.wav"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The cases share one hub, so the list is emptied to keep an earlier upload from hiding a
    // refusal or faking one.
    h.t.sdk->uploads.clear();
    // The starting error must be replaced by nullopt for the accepted file, so a handler that was
    // not called fails that case.
    std::optional<VNTError> result = VNTError{"none", -1, ""};
    h.hub->fileDropViewControllerUploadedFiles(h.hub->fileDropViewController(), std::vector{c.path}, w, "", true,
                                               [&](std::optional<VNTError> e) { result = std::move(e); });
    EXPECT_EQ(h.t.sdk->uploads.empty(), c.refused);
    EXPECT_EQ(result.has_value(), c.refused);
    if (c.refused && result) {
      EXPECT_EQ(result->code, 23);
      EXPECT_FALSE(result->failureReason.empty());
    }
  }
}

// The caller's handler gets the created workspace itself, not just the news of success. The
// pointer is asserted before its identifier is read, since a failed creation would leave it null.
TEST(HubDelegateTest, CreationHandsOverTheNewWorkspace) {
  Hub h;
  std::shared_ptr<Platform::VNTWorkspace> made;
  h.hub->fileDropViewControllerCreatedWorkspaceNamed(
      h.hub->fileDropViewController(), "Choir", {}, "",
      [&](std::shared_ptr<Platform::VNTWorkspace> w, std::optional<VNTError> e) {
        EXPECT_FALSE(e);
        made = std::move(w);
      });
  h.t.scheduler->runPending();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->identifier, "w-Choir");
}

}  // namespace

namespace {

// The recording SDK answers a creation without listing the new workspace:
// the pane publishes to it all the same, until the session ends.
TEST(HubDelegateTest, AWorkspaceCreatedFromThePaneIsOfferedUntilTheSessionEnds) {
  struct Case {
    const char* name;
    std::function<void(Hub&)> end;
  } cases[] = {
      {"signed out", [](Hub& h) { h.hub->__signOut(); }},
      {"another session", [](Hub& h) { h.hub->didLoginWithSession(h.t.sdk->newSession()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hub h;
    auto& pane = h.hub->fileDropViewController();
    h.hub->tabSelectorViewController().selectTab(kTabFileDrop);
    pane.workspaceSelectionChanged(1);  // the create item, after "Band"
    ASSERT_TRUE(pane.creatingWorkspace());
    pane.newWorkspaceNameField()->setText("Choir");
    // One button serves both steps: while a workspace is being created it submits the name, and on
    // the second press below it publishes the comment.
    pane.buttonClicked();
    h.t.scheduler->runPending();
    EXPECT_FALSE(pane.creatingWorkspace());
    pane.commentView()->setPlainText("hello");
    pane.buttonClicked();
    h.t.scheduler->runPending();
    // The text went to the new workspace without it being selected again, so the creation must
    // have left it as the pane's choice.
    EXPECT_EQ(h.t.sdk->publishedTexts, std::vector<std::string>{"w-Choir|hello"});

    c.end(h);
    h.t.scheduler->runPending();
    // Goes through the whole pop-up, because the entry could remain at any position after the
    // session has ended or been replaced.
    for (int i = 0; i < pane.workspacePopUp()->count(); ++i)
      EXPECT_NE(pane.workspacePopUp()->itemText(i).toStdString(), "Choir");
  }
}

}  // namespace
