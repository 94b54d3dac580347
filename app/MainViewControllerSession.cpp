// The hub's session wiring (observations and what they push into the panes)
// and its handling of the panes', the SDK's and the notification centre's
// callbacks.
#include <QStackedWidget>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include "app/Localized.h"
#include "app/MainViewController.h"
#include "app/MainViewControllerContexts.h"
#include "app/URLGate.h"
#include "app/VNTLogEvent.h"

namespace Vantrel {

// Both addresses are compared as integers, because ordering pointers from unrelated objects has no
// specified result and a context may come from anywhere. The slots are single bytes, so the offset
// is the enum value itself: base + 9 gives 9, kLicenses, while base + 27 is one past the last slot
// and gives -1.
int HubContexts::contextOf(const void* a) {
  const auto p = reinterpret_cast<uintptr_t>(a);
  const auto base = reinterpret_cast<uintptr_t>(&kSlots[0]);
  if (p < base || p >= base + kContextCount) return -1;
  return static_cast<int>(p - base);
}

namespace {

using namespace HubContexts;
inline constexpr const char* kMainViewCategory = "MainViewController";
inline constexpr const char* kDownloadFailedTitle = "Error processing download request";
inline constexpr const char* kRefusedDownloadURL = "Only https links on Vantrel's hosts are downloaded.";
inline constexpr int kWorkspaceSortOrder = 3;
inline constexpr int kUploadsSubTab = 1;
inline constexpr int kCompletedSubTab = 3;

// For "/a/b/mix.wav" this gives "mix.wav"; a path that ends in a slash gives an empty string.
std::string lastPathComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Null means the session has no such object at present, and installObservations then skips the
// row. The switch has no default, so the compiler can point out a Target added without a case; the
// return after it covers values outside the enum.
Platform::Observable* targetOf(Platform::VNTUserSession& s, Target t) {
  switch (t) {
    case Target::Session: return &s;
    case Target::Updater: return s.updater().get();
    case Target::Uploader: return s.uploader().get();
    case Target::Downloader: return s.downloader().get();
  }
  return nullptr;
}

// The pointer form of any_cast returns null instead of throwing when the value is empty or of
// another type. Such a change therefore reads as false, and so would an int 1.
bool newBool(const Platform::KeyValueChange& change) {
  const bool* v = std::any_cast<bool>(&change.newValue);
  return v && *v;
}

// A folder the desktop treats as one document (application and project packages).
bool isFilePackage(const std::string& path) {
  static constexpr const char* kPackages[] = {".app", ".bundle", ".pkg", ".framework", ".plugin", ".component",
                                              ".vst", ".vst3", ".logicx", ".band", ".aupreset", ".rtfd"};
  // Judged by name alone, without touching the disk. The part from the last dot counts, so
  // "Mix.v2.logicx" gives ".logicx" and matches.
  const std::string ext = std::filesystem::path(path).extension().string();
  for (const char* p : kPackages) {
    if (ext == p) return true;
  }
  return false;
}

// Error codes are unique only within their domain, so both must match. Callers use this to stay
// quiet about something the user stopped on purpose.
bool isUserCancelled(const Platform::VNTError& e) {
  return e.domain == Platform::kNSCocoaErrorDomain && e.code == Platform::kNSUserCancelledError;
}

// A URL refused before anything is asked of the SDK fails as one the system
// cannot handle: NSURLErrorUnsupportedURL.
inline constexpr const char* kNSURLErrorDomain = "NSURLErrorDomain";
inline constexpr int kNSURLErrorUnsupportedURL = -1002;

// The notice tells the user; the log keeps what support needs to tell errors
// apart, and never the URL (it can name a private project).
void reportFailedDownloadRequest(UserNotifications& notifications, const Platform::VNTError& error) {
  Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kMainViewCategory,
                         "Download request failed: error domain %s, code %d", error.domain.c_str(), error.code);
  notifications.vnt_scheduledNotificationWithTitle(kDownloadFailedTitle, error.localizedDescription);
}

}  // namespace

// Adding and removing go through the same table, so a removal names exactly the key and context
// that were registered. A row added to the table is covered in both directions without a change
// here.
void MainViewController::installObservations(Platform::VNTUserSession& session, bool install) {
  for (const auto& o : kSessionObservations) {
    Platform::Observable* target = targetOf(session, o.target);
    if (!target) continue;
    if (install) {
      // The rows marked initial cover completed transfers, paused state, overall operations and
      // both transfer lists. sessionDidChange does not push these into the panes itself, so
      // without the initial report the panes would wait for the next change.
      target->addObserver(this, o.key, o.initial ? unsigned{Platform::KeyValueObservingOptionInitial} : 0u, address(o.context));
    } else {
      target->removeObserver(this, o.key, address(o.context));
    }
  }
}

// Handles sign-in, replacement and sign-out (null) in one sequence. The observers have to come off
// while userSession_ still names the old session, because that is the object they were registered
// on. The panes are filled next, the tabs chosen after that, and a waiting download starts last.
void MainViewController::sessionDidChange(Session session) {
  // A workspace one session created is nothing to wait for in another.
  if (session != userSession_) fileDrop_.forgetCreatedWorkspace();
  // 1. Every replacement, even with the same session, starts from no observations.
  if (userSession_) installObservations(*userSession_, false);
  // 2.
  if (session) {
    // Set before the observers go in: observeValueForKeyPath drops session contexts while
    // userSession_ is null, so the initial reports would otherwise be lost.
    userSession_ = session;
    session->sortWorkspaces(kWorkspaceSortOrder);
    installObservations(*session, true);
  } else {
    if (tabView_) __showLoginTab();
    // The delegate is cleared only while it is still this controller; one installed by somebody
    // else stays.
    if (userSession_ && userSession_->delegate == this) userSession_->delegate = nullptr;
    userSession_ = nullptr;
    // The set holds identifiers already announced. Emptying it on sign-out lets a transfer be
    // announced again after the next sign-in.
    reportedTransfers_.clear();
  }
  // 3. The REST side serves the same session.
  if (env_.sdk) env_.sdk->restProvider().sessionDidChange(session);
  // 4. The session's lists into the panes (empty when signed out).
  const auto workspaces = session ? session->workspaces() : Platform::VNTWorkspaceList{};
  // Both panes get the same local list, so their choices of workspace agree.
  workspaces_.updateWorkspaces(workspaces);
  fileDrop_.updateWorkspaces(workspaces);
  const Platform::VNTInstallerList none;
  marketplace_.updateNotInstalled(session ? session->updater()->notInstalled() : none);
  marketplace_.updateNewInstallers(session ? session->updater()->neverInstalled() : none);
  marketplace_.updateInstallerUpdates(session ? session->updater()->installerUpdates() : none);
  marketplace_.updateInstallers(session ? session->installers() : none);
  marketplace_.updateLicenses(session ? session->licenses() : std::vector<Platform::MKTLicense>{});
  marketplace_.setLoggedIn(session != nullptr, session);
  preferences_.updateWithUser(session ? session->user() : nullptr);
  preferences_.setLoggedIn(session != nullptr);
  // 5. A failed request leaves the pane's value as it was. The session starts
  // with the user's limit switch: its size applies only while that is on.
  if (userSession_) {
    userSession_->setLimitDownloadCacheSize(env_.defaults->boolForKey(VNTUserDefaultsKeyLimitDownloadCacheSize));
    // The handler holds a raw this and may run after the controller is gone. The weak pointer
    // expires together with alive_, and checking it first keeps the handler from touching a
    // destroyed object. The other asynchronous handlers in this class that capture alive use the
    // same pattern.
    std::weak_ptr<bool> alive = alive_;
    userSession_->getDownloadCacheSizeWithCompletionHandler(
        [this, alive](std::optional<int64_t> size, std::optional<Platform::VNTError> error) {
          if (alive.lock() && size && !error) preferences_.updateDownloadCacheSize(*size);
        });
  }
  // 6., 7.
  __updateStatusIndication(session);
  __showHideMarketplaceTab(session);
  workspaces_.updateState();
  fileDrop_.updateState();
  transfers_.updateState();
  marketplace_.updateState();
  // What follows chooses the first tab of a signed-in user; for a sign-out the login tab was
  // already chosen above.
  if (!session) return;
  // 8.
  marketplace_.showUpdatesTab();
  if (session->ad) {
    // A card without a picture closes at once (adDidClose chose the tab): nothing was displayed.
    ad_.setAd(session->ad);
    if (ad_.showsAd()) {
      selectTab(kTabAdvertisement);
      VNTLogEvent::logAdEvent(*env_.sdk, "Displayed");
    }
  } else {
    // Without an advertisement the first tab depends on what the account holds. adDidClose applies
    // the same rule once a card is closed.
    selectTab(AppFlavor::initialTab(session->hasLicenses(), session->hasWorkspaces()));
  }
  // A URL parked by downloadUrl before sign-in. It is copied and the member reset before the call,
  // since downloadUrl takes a reference and may write the member itself. This has to come after
  // userSession_ is set, or the URL would simply be parked again.
  if (autoSignInURL_) {
    const std::string url = *autoSignInURL_;
    autoSignInURL_.reset();
    downloadUrl(url);
  }
}

// Turns the context pointer back into an enum value and forwards the matching state to the panes.
// For session contexts the value is read afresh from the session and its parts, so a late report
// still delivers the current state. The change itself is consulted only for the current upload and
// download.
void MainViewController::observeValueForKeyPath(const std::string& keyPath, Platform::Observable& object,
                                                const Platform::KeyValueChange& change, const void* context) {
  if (!Platform::isMainThread()) {
    // The SDK promised main-thread changes; a broken promise stops here, not in the UI.
    std::fprintf(stderr, "%s: MainViewController's implementation of observeValueForKeyPath was called on a "
                         "background thread.\n", Platform::kKVOOnBackgroundThread);
    std::abort();
  }
  // This local copy shares ownership, so the session outlives the switch even if a pane's reaction
  // clears userSession_.
  const Session s = userSession_;
  const int c = contextOf(context);
  // A foreign context gives -1 and is ignored. Without a session just the two current-transfer
  // contexts pass, and their cases test s before using it.
  if (c < 0 || (!s && c != kCurrentUpload && c != kCurrentDownload)) return;
  // Beyond the current transfers' reports, contexts only arrive with a session.
  const auto up = s ? s->uploader() : nullptr;
  // Fetched once for all cases; the transfer cases below dereference these without a test because
  // the guard above has ensured a session for them.
  const auto down = s ? s->downloader() : nullptr;
  switch (static_cast<Context>(c)) {
    case kUser:
      preferences_.updateWithUser(s->user());
      workspaces_.updateState();
      fileDrop_.updateState();
      transfers_.updateState();
      break;
    case kProjects:
    case kWorkspaces:
      workspaces_.updateWorkspaces(s->workspaces());
      fileDrop_.updateWorkspaces(s->workspaces());
      break;
    case kCurrentDownload: {
      // The cast gives null if the object is not a transfer. Comparing with currentDownload_ drops
      // the reports of a transfer that has since been replaced as the current one.
      auto* t = dynamic_cast<Platform::VNTTransfer*>(&object);
      if (t && t == currentDownload_.get()) {
        // Only a change to true counts; "finished" going back to false opens and announces
        // nothing.
        if (keyPath == "finished" && newBool(change)) reportCurrentDownloadFinished(currentDownload_);
        if (keyPath == "error" && change.newValue.has_value()) {
          // Marks the download as dealt with, so that a "finished" report following the error does
          // not open or announce a failed file.
          openedCurrentDownload_ = true;
          reportTransferError(currentDownload_, "Error downloading project: \"%@\"");
        }
      }
      // The list is refreshed for any report in this context, including one from a transfer that
      // is no longer current.
      if (s) transfers_.setDownloads(s->downloader()->transfers());
      break;
    }
    case kCurrentUpload: {
      auto* t = dynamic_cast<Platform::VNTTransfer*>(&object);
      // Uploads have no "finished" handling here; a new error value on the current upload is the
      // one thing announced.
      if (t && t == currentUpload_.get() && keyPath == "error" && change.newValue.has_value()) {
        reportTransferError(currentUpload_, "Error uploading project: \"%@\"");
      }
      if (s) transfers_.setUploads(s->uploader()->transfers());
      break;
    }
    case kUploadTransfers:
      // Refreshing the pane also refreshes the status indication, since a changed list can alter
      // what it should show.
      transfers_.setUploads(up->transfers());
      __updateStatusIndication(s);
      break;
    case kDownloadTransfers:
      transfers_.setDownloads(down->transfers());
      __updateStatusIndication(s);
      break;
    case kCompletedTransfers:
      transfers_.setCompleted(s->completedTransfers());
      __updateStatusIndication(s);
      break;
    case kUploadThroughput: transfers_.updateUploadThroughput(up->throughput()); break;
    case kDownloadThroughput: transfers_.updateDownloadThroughput(down->throughput()); break;
    // The time and its validity flag are separate keys that arrive one after the other. Either one
    // sends both, so the pane does not pair a new time with an old flag. The pane expects the
    // opposite sense: timeRemainingInvalid true is passed as false.
    case kUploadTimeRemaining:
    case kUploadTimeInvalid:
      transfers_.updateUploadTimeRemaining(up->timeRemaining(), !up->timeRemainingInvalid());
      break;
    case kDownloadTimeRemaining:
    case kDownloadTimeInvalid:
      transfers_.updateDownloadTimeRemaining(down->timeRemaining(), !down->timeRemainingInvalid());
      break;
    case kTransfersPaused: transfers_.setTransfersPaused(s->transfersPaused()); break;
    // The four panes with an updateState are told together, as sessionDidChange does at sign-in.
    case kSyncingLists:
      __updateStatusIndication(s);
      workspaces_.updateState();
      fileDrop_.updateState();
      transfers_.updateState();
      marketplace_.updateState();
      break;
    // These four change nothing in the panes' lists, so the status indication is all that needs a
    // refresh.
    case kSyncingWorkspaces:
    case kCurrentUploadChanged:
    case kCurrentDownloadChanged:
    case kOverallOperations:
      __updateStatusIndication(s);
      break;
    case kSyncingMarketplace:
      __updateStatusIndication(s);
      marketplace_.updateState();
      break;
    case kInstallers: marketplace_.updateInstallers(s->installers()); break;
    case kInstallerUpdates: marketplace_.updateInstallerUpdates(s->updater()->installerUpdates()); break;
    case kNeverInstalled: marketplace_.updateNewInstallers(s->updater()->neverInstalled()); break;
    case kNotInstalled: marketplace_.updateNotInstalled(s->updater()->notInstalled()); break;
    case kLicenses:
      __showHideMarketplaceTab(s);
      marketplace_.updateLicenses(s->licenses());
      break;
    case kAd:
      // The advertisement's picture, decoded off this thread, came in after
      // sign-in: shown as sign-in shows one, once.
      if (s->ad && !s->ad->image.isNull() && !(ad_.showsAd() && ad_.ad->identifier == s->ad->identifier)) {
        // Reached with a picture present and no card of the same identifier on show. A repeated
        // report for the displayed advertisement therefore neither selects the tab nor logs again,
        // while one with a different identifier replaces the card.
        ad_.setAd(s->ad);
        if (ad_.showsAd()) {
          selectTab(kTabAdvertisement);
          VNTLogEvent::logAdEvent(*env_.sdk, "Displayed");
        }
      }
      break;
    // contextOf stays below this value, so it does not occur; it is listed to keep the switch
    // complete without a default.
    case kContextCount: break;
  }
}

// Once per transfer: a repeated "finished" report (or the same transfer
// becoming current again) neither reopens the file nor notifies again.
void MainViewController::reportCurrentDownloadFinished(const Transfer& t) {
  // The flag stops further work for the current download, and it is also set when that download
  // fails. The set below works by identifier instead, so it still recognises a transfer after
  // another one has been current.
  if (openedCurrentDownload_ || t->subType != 1) return;
  openedCurrentDownload_ = true;
  // insert reports false when the identifier was already there. It is recorded before the
  // preference is looked at, so opening and notifying both count as the one report.
  if (!reportedTransfers_.insert(t->identifier).second) return;
  if (env_.defaults->boolForKey(VNTUserDefaultsKeyAutoOpenAssets)) {
    // The file may have been moved or deleted by now, in which case nothing is opened. With
    // automatic opening on, no notification is posted either way.
    if (std::filesystem::exists(t->fileURL)) openDownloadedFile(*env_.workspace, t->fileURL);
    return;
  }
  // The identifier, path and type travel with the notification; didActivateNotification reads the
  // type and path back to open the file on a click.
  env_.notifications->vnt_scheduledNotificationWithTitle("Your download is ready!", lastPathComponent(t->fileURL),
                                                          std::string("Open"), t->identifier, t->fileURL,
                                                          VNTUserNotificationTypeDownloadCompleted);
}

// The "%@" in titleFormat becomes the file's last path component: for a file "/a/Song.zip" the
// title ends in "Song.zip" between quotes. The set of announced identifiers is shared with
// finished downloads, and a successful restart removes the entry so that a second failure is
// announced.
void MainViewController::reportTransferError(const Transfer& t, const char* titleFormat) {
  const auto& error = t->error();
  // A cancelled transfer leaves before it is recorded, so a real failure of the same transfer
  // later on is still announced.
  if (!error || isUserCancelled(*error)) return;
  if (!reportedTransfers_.insert(t->identifier).second) return;
  env_.notifications->vnt_scheduledNotificationWithTitle(replacingFirst(titleFormat, lastPathComponent(t->fileURL)),
                                                          error->localizedDescription, t->identifier,
                                                          VNTUserNotificationTypeTransferFailed);
}

// Every sign-out that ends a session on the user's or the account's behalf:
// the password leaves the keychain, the e-mail stays for the next sign-in.
void MainViewController::signedOut() {
  // The session goes first, which takes the observers off before the fields are cleared.
  // clientKeyExpired calls sessionDidChange directly instead of this method, because it still
  // needs the saved password.
  sessionDidChange(nullptr);
  __updateStatusIndication(nullptr);
  login_.clearPassword();
  fileDrop_.clearFields();
  preferences_.updateWithUser(nullptr);
}

// Returns the refusal text when the URL is not accepted and an empty string otherwise. Empty does
// not mean that a download started: the URL may be waiting for a sign-in, or another request may
// be running. Failures that come later are reported by notification.
std::string MainViewController::downloadUrl(const std::string& url) {
  // Checked before anything else, so a refused URL is not kept for the next sign-in either.
  if (!isAcceptedDownloadURL(url, env_.sdk->environments())) {
    Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kMainViewCategory,
                           "Refused a download URL that is not https on a known host");
    reportFailedDownloadRequest(*env_.notifications,
                                Platform::VNTError{kNSURLErrorDomain, kNSURLErrorUnsupportedURL, kRefusedDownloadURL});
    return kRefusedDownloadURL;
  }
  if (!userSession_) {
    // Downloaded right after the next sign-in.
    autoSignInURL_ = url;
    showPopoverIfNeeded();
    return {};
  }
  // One request at a time: a URL that arrives while another is being handled is dropped, without a
  // notice.
  if (downloadingURL_) return {};
  downloadingURL_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The one place that clears downloadingURL_. Each path from here on must end in a call to done,
  // or later requests would be turned away for as long as the controller lives.
  auto done = [this, alive](std::optional<Platform::VNTError> error) {
    if (!alive.lock()) return;
    downloadingURL_ = false;
    if (error && !isUserCancelled(*error)) reportFailedDownloadRequest(*env_.notifications, *error);
  };
  // Here the SDK is given no folder, so the user is not asked; the other branch asks first.
  if (AppFlavor::supportsAutoRevisionedDownloads()) {
    userSession_->downloadUrl(url, std::move(done));
    return {};
  }
  // The folder panel can stay open for a long time, and a strong reference would keep a signed-out
  // session alive until it closes. If the session is gone by then, done gets an error instead,
  // which clears the flag and tells the user.
  std::weak_ptr<Platform::VNTUserSession> weakSession = userSession_;
  getFolderURLFromUser("Choose a location for this archive", std::string(),
                       [](const std::string&, Platform::VNTError*) { return true; },
                       [weakSession, url, done](const std::optional<std::string>& folder) {
                         if (auto s = weakSession.lock()) s->downloadUrlToURL(url, folder, done);
                         else done(Platform::VNTError{Platform::VNTFrameworkErrorDomain, 1, "Signed out."});
                       });
  return {};
}

void MainViewController::didLoginWithSession(Session session, bool) {
  if (!session) return;
  // Set before the session is moved into the call below, after which this variable must not be
  // used.
  session->delegate = this;
  sessionDidChange(std::move(session));
}

// The verifier is handed over before its page is shown. selectTab brings up the sign-in tab, and
// the stack is then moved on to the verification page, so the order of the two calls decides which
// page is left showing.
void MainViewController::loginWithVerifier(std::shared_ptr<Platform::VNTLoginVerifier> verifier) {
  loginMfa_.setLoginVerifier(std::move(verifier));
  selectTab(kTabSignIn);
  if (tabView_) tabView_->setCurrentIndex(kTabVerificationCode);
}

// --- Transfers, file drop, workspaces, preferences, advertisement ---

void MainViewController::transfersViewControllerDidClearCompleted(TransfersViewController&) {
  if (userSession_) userSession_->clearCompletedTransfers();
}

void MainViewController::transfersViewControllerDidPauseTransfers(TransfersViewController&, bool paused) {
  if (userSession_) userSession_->pauseAllTransfers(paused);
}

void MainViewController::transfersViewControllerRestartedUpload(TransfersViewController&, const Transfer& t) {
  if (!userSession_) return;
  // The first argument is true for an upload and false for a download. A returned error means that
  // the restart was refused; the identifier then stays in the announced set.
  if (auto e = userSession_->restartTransfer(true, t)) {
    env_.notifications->vnt_scheduledNotificationWithTitle("Error retrying upload", e->localizedDescription,
                                                            std::nullopt, VNTUserNotificationTypeTransferFailed);
    return;
  }
  // A new run of the transfer: should it fail again, that is news again.
  if (t) reportedTransfers_.erase(t->identifier);
}

void MainViewController::transfersViewControllerRestartedDownload(TransfersViewController&, const Transfer& t) {
  if (!userSession_) return;
  if (auto e = userSession_->restartTransfer(false, t)) {
    env_.notifications->vnt_scheduledNotificationWithTitle("Error retrying download", e->localizedDescription,
                                                            std::nullopt, VNTUserNotificationTypeTransferFailed);
    return;
  }
  // As for uploads, a new run may be announced again. After an error this line is not reached.
  if (t) reportedTransfers_.erase(t->identifier);
}

// Without paths the comment alone is published as text. Otherwise one loop checks all paths and a
// second one hands them over, so the checks are complete before the first upload starts. The
// completion may be empty and is tested before each call.
void MainViewController::fileDropViewControllerUploadedFiles(FileDropViewController&,
                                                             const std::optional<std::vector<std::string>>& paths,
                                                             const Platform::VNTWorkspace& workspace,
                                                             const std::string& comment, bool publish,
                                                             Completion completion) {
  if (!userSession_) {
    if (completion) completion(Platform::VNTError{Platform::VNTFrameworkErrorDomain, 1, "Not signed in."});
    return;
  }
  if (!paths || paths->empty()) {
    userSession_->publishText(comment, workspace.identifier, [completion](std::optional<Platform::VNTError> e) {
      if (completion) completion(std::move(e));
    });
    return;
  }
  // Every path first: a bad second file must not leave the first one uploading.
  for (const auto& path : *paths) {
    // With an error code the filesystem calls report failure through ec instead of throwing.
    // status follows symbolic links, so a link to a regular file or folder is judged by what it
    // points to.
    std::error_code ec;
    // Only files and folders: a FIFO or a device would block or never end.
    const auto status = std::filesystem::status(path, ec);
    if (ec || !(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status))) {
      if (completion) {
        Platform::VNTError e{Platform::VNTFrameworkErrorDomain, Platform::kVNTFrameworkErrorFileNotFound, "File not found"};
        e.failureReason = replacingFirst("Unable to locate the file: %@", lastPathComponent(path));
        completion(e);
      }
      return;
    }
    // The root names nothing an upload could be called by.
    if (const auto resolved = std::filesystem::weakly_canonical(path, ec); !ec && resolved == resolved.root_path()) {
      // The comparison uses the resolved path, so a roundabout spelling is caught too: "/usr/.."
      // resolves to "/", which equals its own root path.
      if (completion) completion(Platform::VNTError{Platform::VNTFrameworkErrorDomain, 1, "This cannot be uploaded: it has no name."});
      return;
    }
  }
  for (const auto& path : *paths) {
    std::error_code ec;
    // Packages (bundles) travel as single files.
    const bool isDirectory = std::filesystem::is_directory(path, ec) && !isFilePackage(path);
    auto error = userSession_->uploadAndPublishNewRevision(path, isDirectory, workspace.identifier, publish, comment);
    if (error && completion) {
      completion(error);
      return;
    }
  }
  // Reached once the loop has run through: the user lands on the uploads list, and the pane then
  // hears of success through an empty error.
  selectTab(kTabTransfers);
  transfers_.showTab(kUploadsSubTab, std::nullopt);
  if (completion) completion(std::nullopt);
}

void MainViewController::fileDropViewControllerCreatedWorkspaceNamed(FileDropViewController&, const std::string& name,
                                                                     const std::vector<std::string>&,
                                                                     const std::string&, CreateCompletion completion) {
  if (!userSession_) {
    if (completion) completion(nullptr, Platform::VNTError{Platform::VNTFrameworkErrorDomain, 1, "Not signed in."});
    return;
  }
  // The new workspace goes back with the answer, so the pane can choose it by identifier.
  userSession_->createNewWorkspaceWithName(
      name, [completion](std::shared_ptr<Platform::VNTWorkspace> created, std::optional<Platform::VNTError> e) {
        // The pane gets either a workspace or an error: when an error is present, the workspace is
        // replaced by null.
        if (completion) completion(e ? nullptr : std::move(created), std::move(e));
      });
}

void MainViewController::workspaceViewControllerHadCellClicked(WorkspacesViewController&) {
  if (popover_->isShown()) popover_->performClose();
}

void MainViewController::workspaceViewControllerDidReceiveFiles(WorkspacesViewController&,
                                                                const std::vector<std::string>& paths,
                                                                const Platform::VNTWorkspace& workspace) {
  // Chosen before the files are shown, so the form already points at the workspace they were
  // dropped on.
  fileDrop_.selectWorkspace(workspace);
  __showFileDropTabWithFiles(paths);
}

void MainViewController::preferencesViewControllerDidSetDownloadCacheSize(PreferencesViewController&, int64_t bytes) {
  if (userSession_) userSession_->setDownloadCacheSize(bytes);
}

void MainViewController::preferencesViewControllerDidSetLimitDownloadCacheSize(PreferencesViewController&, bool limit) {
  if (userSession_) userSession_->setLimitDownloadCacheSize(limit);
}

void MainViewController::adWasClicked(const Platform::MKTAd& ad) {
  // The link is handed to openURLChecked instead of being opened directly. The popover is toggled
  // whether or not there was a link.
  if (!ad.callToActionURL.empty()) openURLChecked(*env_.workspace, ad.callToActionURL);
  togglePopover();
}

void MainViewController::adWasConsumed(const std::optional<Platform::MKTAd>& ad) {
  if (ad && userSession_) userSession_->consumeAd(*ad);
}

void MainViewController::adDidClose() {
  // Without a session both values are false, and initialTab chooses from that.
  const bool licences = userSession_ && userSession_->hasLicenses();
  const bool workspaces = userSession_ && userSession_->hasWorkspaces();
  selectTab(AppFlavor::initialTab(licences, workspaces));
}

// --- The session's delegate ---

void MainViewController::passwordChanged() {
  // Read before signing out, while the session can still supply the user. Without a user the
  // address is empty and the message still goes out.
  const std::string email = userSession_ && userSession_->user() ? userSession_->user()->email : std::string();
  env_.notifications->vnt_scheduledNotificationWithTitle(
      "Your password has changed!",
      replacingFirst("The password for user \"%@\" has changed. Please sign in again.", email), std::nullopt,
      VNTUserNotificationTypePasswordChanged);
  __signOut();
}

void MainViewController::ostrevanUnavailable() {
  env_.notifications->vnt_scheduledNotificationWithTitle(
      "Communication error", "Vantrel encountered a communication error. Please sign in again.");
  __signOut();
}

void MainViewController::currentVersionIsUnsupported() {
  __signOut();
  // The callback is optional. It runs after the sign-out has been requested.
  if (checkForSoftwareUpdates) checkForSoftwareUpdates();
}

// A new client key is fetched by signing in again with the saved values.
void MainViewController::clientKeyExpired() {
  if (!userSession_) return;
  std::weak_ptr<bool> alive = alive_;
  // If the logout fails, the current session and its observers stay in place and no new sign-in is
  // tried.
  userSession_->logoutWithCompletionHandler([this, alive](std::optional<Platform::VNTError> error) {
    if (!alive.lock() || error) return;
    // The old session is detached before signing in again, so its observers are gone when the new
    // one arrives.
    sessionDidChange(nullptr);
    login_.defaultSignIn();
  });
}

void MainViewController::licensesChanged() {
  // No handler is passed: a changed list comes back through the "licenses" observation, which
  // updates the marketplace pane.
  if (userSession_) userSession_->refreshLicenses(nullptr);
}

void MainViewController::workspaceHasNewPublications(const Platform::VNTWorkspace& workspace,
                                                     const std::vector<Platform::VNTPublication>& publications) {
  // Used to leave out the user's own publications, which need no announcement.
  const std::string me = userSession_ ? userSession_->userID() : std::string();
  for (const auto& p : publications) {
    if (p.userID == me) continue;
    // The first name is preferred, with the e-mail address as fallback. A publication with neither
    // is skipped, since the text would have no author.
    const std::string author = !p.userFirstName.empty() ? p.userFirstName : p.userEmail;
    if (author.empty()) continue;
    // With author A, project Demo and text Hi this becomes "A uploaded Demo and commented: Hi";
    // without text "A uploaded Demo."; without a project "A: Hi".
    std::string text;
    if (!p.projectName.empty() && !p.text.empty()) {
      text = author + " uploaded " + p.projectName + " and commented: " + p.text;
    } else if (!p.projectName.empty()) {
      text = author + " uploaded " + p.projectName + ".";
    } else {
      text = author + ": " + p.text;
    }
    // The workspace identifier goes along so that a click can look the workspace up again in
    // didActivateNotification.
    env_.notifications->vnt_scheduledNotificationWithTitle(replacingFirst("New message in %@", workspace.name), text,
                                                            workspace.identifier,
                                                            VNTUserNotificationTypeNewPublication);
  }
}

// Keeps at most one folder request. A new one closes the old panel and answers the old request
// with no folder, so its completion is not left waiting; downloadUrl depends on that answer to
// accept URLs again.
void MainViewController::getFolderURLFromUser(const std::string& message, const std::string&,
                                              ValidationHandler validation, FolderCompletion completion) {
  if (popover_->isShown()) popover_->performClose();
  if (workspaceLocationOpenPanel_) workspaceLocationOpenPanel_->close();
  if (workspaceLocationDelegate_) workspaceLocationDelegate_->callCompletionHandlerWithURL(std::nullopt);
  workspaceLocationDelegate_ = std::make_unique<WorkspaceLocationDelegate>(std::move(validation), std::move(completion));
  // The factory may be unset or give no panel. The request is then answered with no folder
  // straight away.
  workspaceLocationOpenPanel_ = env_.makeFolderPanel ? env_.makeFolderPanel() : nullptr;
  if (!workspaceLocationOpenPanel_) {
    // Moved out of the member before the answer, so a completion that asks for another folder
    // finds no request to cancel and its new delegate is not overwritten.
    auto d = std::move(workspaceLocationDelegate_);
    d->callCompletionHandlerWithURL(std::nullopt);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  workspaceLocationOpenPanel_->begin(
      message,
      [this, alive](const std::string& folder) {
        // False once the request has been answered, because the delegate has then been moved away.
        return alive.lock() && workspaceLocationDelegate_ && workspaceLocationDelegate_->validateURL(folder, nullptr);
      },
      [this, alive](const std::optional<std::string>& folder) {
        if (!alive.lock()) return;
        // Taken out of the member first, as above: the completion may start a new request. The
        // panel itself is handed to a posted task, which releases it after this callback has
        // returned.
        auto d = std::move(workspaceLocationDelegate_);
        // The panel may not be destroyed inside its own callback.
        if (workspaceLocationOpenPanel_) env_.scheduler->post([p = std::shared_ptr<Platform::FolderPanel>(std::move(workspaceLocationOpenPanel_))] {});
        if (d) d->callCompletionHandlerWithURL(folder);
      });
}

// Only an answer to a request that is pending now.
bool MainViewController::setWorkspaceDownloadLocation(const std::string& folder, Platform::VNTError* error) {
  // The error pointer is optional here and may be null.
  if (!folderRequestPending()) {
    if (error) {
      *error = Platform::VNTError{"VNTAppleScriptDomain", 1,
                                  "Can't set workspace location because user is not currently being asked to set the "
                                  "download location for any workspace."};
    }
    return false;
  }
  // A rejected folder leaves both the request and the panel as they are, so another folder can
  // still be given.
  if (!workspaceLocationDelegate_->validateURL(folder, error)) return false;
  // Both members are emptied before the completion runs, so it can safely start a request of its
  // own.
  auto d = std::move(workspaceLocationDelegate_);
  auto panel = std::move(workspaceLocationOpenPanel_);
  panel->close();  // no second completion
  d->callCompletionHandlerWithURL(folder);
  return true;
}

bool MainViewController::setWorkspaceDownloadLocationFromScript(const std::string& folder, unsigned senderUid,
                                                                Platform::VNTError* error) {
  // The sender must have the same effective user as this process. This is checked before the
  // pending request is looked at, and code 2 lets a script tell this refusal from code 1, no
  // request pending.
  if (senderUid != ::geteuid()) {
    Platform::VNTLogFormat(Platform::VNTLogLevelWarning, kMainViewCategory,
                           "Refused a download location from another user's script");
    if (error) *error = Platform::VNTError{"VNTAppleScriptDomain", 2, "Only the signed-in user may answer this request."};
    return false;
  }
  return setWorkspaceDownloadLocation(folder, error);
}

// --- Clicks on our notifications ---

void MainViewController::didActivateNotification(const Platform::UserNotification& n, bool actionButton) {
  // Gives nothing for a key that is absent, which keeps that case apart from a value that is
  // present but empty.
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = n.userInfo.find(key);
    return it == n.userInfo.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const std::string type = get(VNTUserNotificationTypeKey).value_or("");
  const std::optional<std::string> id = get(VNTUserNotificationObjectIdentifierKey);
  if (type == VNTUserNotificationTypeTransferFailed) {
    // A click on the notice itself opens the completed transfers at the one that failed; the
    // action button does nothing for this type.
    if (!actionButton) __showTransfersTab(kCompletedSubTab, id);
  } else if (type == VNTUserNotificationTypePasswordChanged) {
    showPopoverIfNeeded();
  } else if (type == VNTUserNotificationTypeDownloadCompleted) {
    const auto path = get(VNTUserNotificationFilePathKey);
    // A notification can outlast its file, so the path is tested at the time of the click.
    if (path && std::filesystem::exists(*path)) openDownloadedFile(*env_.workspace, *path);
  } else if (type == VNTUserNotificationTypeUpdateAvailable) {
    // The button starts the installation of the named installer, whereas a click on the notice
    // shows the updates.
    if (actionButton && id) marketplace_.downloadAndInstallInstallerWithID(*id);
    if (!actionButton) __showUpdates();
  } else if (type == VNTUserNotificationTypeCCAboutToExpire || type == VNTUserNotificationTypeCCExpired) {
    // For these two types the identifier field carries a URL, not an object's identifier.
    if (id) openURLChecked(*env_.workspace, *id);
  } else if (type == VNTUserNotificationTypeNewPublication) {
    // The identifier can only be resolved through a session. A click after signing out, or on a
    // workspace the session does not find, does nothing.
    if (!userSession_ || !id) return;
    if (auto w = userSession_->workspaceFromID(*id)) {
      // The workspace supplies the link and this callback opens it, so it passes through
      // openURLChecked like the other links here.
      w->openInBrowser(AppFlavor::defaultWorkspaceURLIsAssets(),
                       [this](const std::string& url) { return openURLChecked(*env_.workspace, url); });
    }
  }
}

}  // namespace Vantrel
