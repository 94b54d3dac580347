#pragma once
// The platform SDK as the application uses it: set-up and shutdown, the server
// environment, sign-in with a second factor, the user session and its
// observable objects, the session exchange with the REST side, reachability,
// version checks, the software updater's logout guard, help, the keychain,
// usage events and the log.
//
// The real SDK is outside this system; SimulatedSDK (linux/) stands in for it
// from a JSON scenario, and tests use fake/RecordingSDK.h. Objects are held by
// shared pointers. Everything runs on the main thread: completions are always
// posted to the main loop, never run inside the call that starts them, and
// every observable change happens on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/sdk/Installers.h"
#include "platform/sdk/Licenses.h"
#include "platform/sdk/Observable.h"
#include "platform/sdk/SdkError.h"
#include "platform/ui/Scheduler.h"

namespace Vantrel::Platform {

// A server environment: its display name and domain name.
struct VNTEnvironment {
  std::string name;
  std::string domainName;
  bool isProduction = false;
};

// What the version check knows of the latest version.
struct VNTVersionInfo {
  std::string latestVersion;
  std::string releaseNotesURL;
  std::string currentVersion{};     // the running application's
  std::string latestVersionNice{};  // the latest version as the user reads it
  std::string downloadPageURL{};    // where the user downloads it by hand
  std::string releaseNotesHTML{};   // from the server: shown, never trusted
  std::optional<std::string> termsOfService{};  // a licence agreement's text, if any
};

// A platform user: the signed-in one, or a member of a workspace. Observable key: "avatar".
class VNTUser : public Observable {
 public:
  VNTUser() = default;
  VNTUser(std::string id, std::string first, std::string last, std::string mail, int memberRole = 0,
          bool unconfirmed = false)
      : identifier(std::move(id)),
        firstName(std::move(first)),
        lastName(std::move(last)),
        email(std::move(mail)),
        role(memberRole),
        needsConfirmation(unconfirmed) {}

  std::string identifier;
  std::string firstName;  // either name may be empty
  std::string lastName;
  std::string email;
  int role = 0;  // in a workspace's member list: 1 is the workspace's owner
  bool needsConfirmation = false;
  // First and last name joined by a space, leaving out an empty one.
  std::string name() const;

  // The user's picture; a null image while there is none.
  const QImage& avatar() const { return avatar_; }
  void setAvatar(QImage v);

  std::any valueForKey(const std::string& key) const override;

 private:
  QImage avatar_;
};

using VNTUserList = std::vector<std::shared_ptr<VNTUser>>;

// A workspace. Observable key: "workspaceUsers".
class VNTWorkspace : public Observable {
 public:
  // Opens one of the workspace's pages; false when it is refused or fails.
  using URLOpener = std::function<bool(const std::string& url)>;

  VNTWorkspace() = default;
  VNTWorkspace(std::string id, std::string workspaceName, std::string web = {}, std::string assets = {},
               std::optional<TimePoint> updated = std::nullopt)
      : identifier(std::move(id)),
        name(std::move(workspaceName)),
        webURL(std::move(web)),
        assetsURL(std::move(assets)),
        updatedAt(updated) {}

  std::string identifier;
  std::string name;
  std::string webURL;  // the workspace's page (https)
  std::string assetsURL;
  std::optional<TimePoint> updatedAt;  // the last change; none when unknown

  const VNTUserList& workspaceUsers() const { return users_; }
  void setWorkspaceUsers(VNTUserList v);

  // Hands the assets page (`assets`) or the workspace's page to `open`, which
  // decides whether it may be opened (the SDK opens nothing itself). False
  // when there is no such page or `open` refuses it.
  bool openInBrowser(bool assets, const URLOpener& open) const;

  std::any valueForKey(const std::string& key) const override;

 private:
  VNTUserList users_;
};

using VNTWorkspaceList = std::vector<std::shared_ptr<VNTWorkspace>>;

// One new message in a workspace (VNTUserSessionDelegate workspace:hasNewPublications:).
struct VNTPublication {
  std::string userID;
  std::string userFirstName;
  std::string userEmail;
  std::string projectName;
  std::string text;
};

class VNTTransfer;

// What runs a transfer: pausing, resuming and cancelling one of them.
class VNTTransferActions {
 public:
  virtual ~VNTTransferActions() = default;
  virtual void setTransferPaused(VNTTransfer& transfer, bool paused) = 0;
  virtual void cancelTransfer(VNTTransfer& transfer) = 0;
};

// One upload or download (VNTTransferReporting). Observable keys:
// "fractionCompleted", "finished", "error", "paused".
class VNTTransfer : public Observable {
 public:
  std::string identifier;
  std::string name;
  std::string fileURL;  // local path of the file
  int type = 0;         // 1 upload, anything else a download
  int subType = 0;      // 2 an automatic revision
  int64_t totalBytes = 0;
  // The byte count as the rows read it (a negative count reads as 0).
  uint64_t totalSize() const { return totalBytes > 0 ? static_cast<uint64_t>(totalBytes) : 0; }
  // Whoever runs the transfer; without one these do nothing.
  std::weak_ptr<VNTTransferActions> actions;
  void pause();
  void unpause();
  void cancel();

  double fractionCompleted() const { return fraction_; }
  bool finished() const { return finished_; }
  const std::optional<VNTError>& error() const { return error_; }
  bool paused() const { return paused_; }

  void setFractionCompleted(double v);
  void setFinished(bool v);
  void setError(std::optional<VNTError> v);
  void setPaused(bool v);

  std::any valueForKey(const std::string& key) const override;

 private:
  double fraction_ = 0;
  bool finished_ = false;
  std::optional<VNTError> error_;
  bool paused_ = false;
};

using VNTTransferList = std::vector<std::shared_ptr<VNTTransfer>>;

// The upload or download queue. Observable keys: "transfers", "throughput",
// "timeRemaining", "timeRemainingInvalid", "currentTransfer".
class VNTTransferQueue : public Observable {
 public:
  const VNTTransferList& transfers() const { return transfers_; }
  double throughput() const { return throughput_; }
  double timeRemaining() const { return timeRemaining_; }
  bool timeRemainingInvalid() const { return timeRemainingInvalid_; }
  const std::shared_ptr<VNTTransfer>& currentTransfer() const { return current_; }

  void setTransfers(VNTTransferList v);
  void setThroughput(double v);
  void setTimeRemaining(double v, bool invalid);
  void setCurrentTransfer(std::shared_ptr<VNTTransfer> v);
  // Moves `moved` (those that are queued, in their order) above `reference`.
  void moveTransfersAbove(const VNTTransferList& moved, const std::shared_ptr<VNTTransfer>& reference);

  std::any valueForKey(const std::string& key) const override;

 private:
  VNTTransferList transfers_;
  double throughput_ = 0;
  double timeRemaining_ = 0;
  bool timeRemainingInvalid_ = true;
  std::shared_ptr<VNTTransfer> current_;
};

class VNTUserSession;
class VNTUpdater;

// What the SDK does for the marketplace side of a session.
class VNTMarketplaceBackend {
 public:
  virtual ~VNTMarketplaceBackend() = default;
  // Looks at the installed products again and brings the lists up to date.
  virtual void refreshFileMonitors(VNTUpdater& updater) = 0;
  // Fetches the purchase records again; the completion runs later, once.
  virtual void refreshLicenses(VNTUserSession& session, std::function<void(std::optional<VNTError>)> completion) = 0;
};

// The session's product updater. Observable keys: "installerUpdates",
// "neverInstalled", "notInstalled", "overallOperations". The lists hold the
// session's installer objects; downloadOperations and currentInstall are set
// before "overallOperations" is told.
class VNTUpdater : public Observable {
 public:
  // Operations downloading or verifying, and the one extracting or installing.
  std::vector<std::shared_ptr<VNTOperation>> downloadOperations;
  std::shared_ptr<VNTOperation> currentInstall;
  const VNTInstallerList& installerUpdates() const { return installerUpdates_; }
  const VNTInstallerList& neverInstalled() const { return neverInstalled_; }
  const VNTInstallerList& notInstalled() const { return notInstalled_; }
  const std::vector<std::shared_ptr<VNTOperation>>& overallOperations() const { return overallOperations_; }
  void setInstallerUpdates(VNTInstallerList v);
  void setNeverInstalled(VNTInstallerList v);
  void setNotInstalled(VNTInstallerList v);
  void setOverallOperations(std::vector<std::shared_ptr<VNTOperation>> v);
  bool busy() const { return !downloadOperations.empty() || currentInstall != nullptr; }
  void refreshFileMonitors();
  int fileMonitorRefreshes = 0;
  std::weak_ptr<VNTMarketplaceBackend> marketplace;

 private:
  VNTInstallerList installerUpdates_, neverInstalled_, notInstalled_;
  std::vector<std::shared_ptr<VNTOperation>> overallOperations_;
};


// What the session's owner (the SDK) does for it. Completions run later on the
// main thread, each exactly once.
class VNTSessionBackend {
 public:
  virtual ~VNTSessionBackend() = default;
  virtual void logout(VNTUserSession& session, ErrorCompletion completion) = 0;
  // `folder` empty: the SDK's own download folder.
  virtual void downloadUrl(VNTUserSession& session, const std::string& url, const std::string& folder,
                           ErrorCompletion completion) = 0;
  virtual void getDownloadCacheSize(std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion) = 0;
  virtual void setDownloadCacheSize(VNTUserSession& session, int64_t bytes) = 0;
  // Whether the cache size applies: off, the cache is not limited.
  virtual void setLimitDownloadCacheSize(VNTUserSession& session, bool limit) = 0;
  // Queues the file (or folder) for upload; an error when it cannot be queued.
  virtual std::optional<VNTError> uploadAndPublishNewRevision(VNTUserSession& session, const std::string& path,
                                                              bool isDirectory, const std::string& workspaceID,
                                                              bool publish, const std::string& text) = 0;
  virtual void publishText(VNTUserSession& session, const std::string& text, const std::string& workspaceID,
                           ErrorCompletion completion) = 0;
  virtual void createNewWorkspace(VNTUserSession& session, const std::string& name,
                                  std::function<void(std::shared_ptr<VNTWorkspace>, std::optional<VNTError>)> completion) = 0;
  virtual void pauseAllTransfers(VNTUserSession& session, bool paused) = 0;
  virtual std::optional<VNTError> restartTransfer(VNTUserSession& session, bool upload,
                                                  const std::shared_ptr<VNTTransfer>& transfer) = 0;
  virtual void cancelTransfer(VNTUserSession& session, const std::shared_ptr<VNTTransfer>& transfer) = 0;
};

// The session's delegate (the hub); unretained. The SDK calls it on the main thread.
class VNTUserSessionDelegate {
 public:
  using ValidationHandler = std::function<bool(const std::string& url, VNTError* error)>;
  using FolderCompletion = std::function<void(const std::optional<std::string>& url)>;
  virtual ~VNTUserSessionDelegate() = default;
  virtual void passwordChanged() {}
  virtual void ostrevanUnavailable() {}
  virtual void currentVersionIsUnsupported() {}
  virtual void clientKeyExpired() {}
  virtual void licensesChanged() {}
  virtual void workspaceHasNewPublications(const VNTWorkspace&, const std::vector<VNTPublication>&) {}
  // The SDK needs a folder from the user (a download location).
  virtual void getFolderURLFromUser(const std::string& message, const std::string& baseURL,
                                    ValidationHandler validation, FolderCompletion completion) {
    (void)message, (void)baseURL, (void)validation;
    if (completion) completion(std::nullopt);
  }
};

// The signed-in user's session. Observable keys: "user", "projects",
// "workspaces", "completedTransfers", "syncingLists", "syncingWorkspaces",
// "syncingMarketplace", "transfersPaused", "installers", "licenses", "ad".
class VNTUserSession : public Observable {
 public:
  VNTUserSession(std::weak_ptr<VNTSessionBackend> backend);

  const std::shared_ptr<VNTUpdater>& updater() const { return updater_; }
  const std::shared_ptr<VNTTransferQueue>& uploader() const { return uploader_; }
  const std::shared_ptr<VNTTransferQueue>& downloader() const { return downloader_; }

  const std::shared_ptr<VNTUser>& user() const { return user_; }
  std::string userID() const { return user_ ? user_->identifier : std::string(); }
  const std::vector<std::string>& projects() const { return projects_; }
  const VNTWorkspaceList& workspaces() const { return workspaces_; }
  const VNTTransferList& completedTransfers() const { return completed_; }
  bool syncingLists() const { return syncingLists_; }
  bool syncingWorkspaces() const { return syncingWorkspaces_; }
  bool syncingMarketplace() const { return syncingMarketplace_; }
  bool transfersPaused() const { return transfersPaused_; }
  const VNTInstallerList& installers() const { return installers_; }
  const std::vector<MKTLicense>& licenses() const { return licenses_; }
  // The purchase records with a subscription.
  std::vector<MKTLicense> purchases() const;
  // The advertisement; its picture may come in after sign-in (setAd).
  std::optional<MKTAd> ad;
  bool hasLicenses() const { return !licenses_.empty(); }
  bool hasWorkspaces() const { return !workspaces_.empty(); }
  std::shared_ptr<VNTWorkspace> workspaceFromID(const std::string& identifier) const;

  void setUser(std::shared_ptr<VNTUser> v);
  void setProjects(std::vector<std::string> v);
  void setWorkspaces(VNTWorkspaceList v);
  void setCompletedTransfers(VNTTransferList v);
  void setSyncingLists(bool v);
  void setSyncingWorkspaces(bool v);
  void setSyncingMarketplace(bool v);
  void setTransfersPaused(bool v);
  void setInstallers(VNTInstallerList v);
  void setLicenses(std::vector<MKTLicense> v);
  void setAd(std::optional<MKTAd> v);

  VNTUserSessionDelegate* delegate = nullptr;

  // Calls back once; an error means the session still stands.
  void logoutWithCompletionHandler(ErrorCompletion completion);
  void downloadUrl(const std::string& url, ErrorCompletion completion);
  void downloadUrlToURL(const std::string& url, const std::optional<std::string>& folder, ErrorCompletion completion);
  void getDownloadCacheSizeWithCompletionHandler(
      std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion);
  void setDownloadCacheSize(int64_t bytes);
  // The size set above applies only while the limit is on.
  void setLimitDownloadCacheSize(bool limit);
  std::optional<VNTError> uploadAndPublishNewRevision(const std::string& path, bool isDirectory,
                                                      const std::string& workspaceID, bool publish,
                                                      const std::string& text);
  void publishText(const std::string& text, const std::string& workspaceID, ErrorCompletion completion);
  void createNewWorkspaceWithName(const std::string& name,
                                  std::function<void(std::shared_ptr<VNTWorkspace>, std::optional<VNTError>)> completion);
  void clearCompletedTransfers() { setCompletedTransfers({}); }
  void pauseAllTransfers(bool paused);
  std::optional<VNTError> restartTransfer(bool upload, const std::shared_ptr<VNTTransfer>& transfer);
  void cancelTransfer(const std::shared_ptr<VNTTransfer>& transfer);
  void consumeAd(const MKTAd& consumed) {
    if (ad && ad->identifier == consumed.identifier) ad.reset();
  }
  // Fetches the purchase records again ("licenses" changes); the completion
  // (may be empty) runs later, once.
  void refreshLicenses(ErrorCompletion completion);
  int licenseRefreshes = 0;
  std::weak_ptr<VNTMarketplaceBackend> marketplace;
  void sortWorkspaces(int order) { workspaceSortOrder = order; }
  int workspaceSortOrder = 0;

 private:
  std::shared_ptr<VNTSessionBackend> backendOrFail(const ErrorCompletion& completion);
  std::weak_ptr<VNTSessionBackend> backend_;
  std::shared_ptr<VNTUpdater> updater_ = std::make_shared<VNTUpdater>();
  std::shared_ptr<VNTTransferQueue> uploader_ = std::make_shared<VNTTransferQueue>();
  std::shared_ptr<VNTTransferQueue> downloader_ = std::make_shared<VNTTransferQueue>();
  std::shared_ptr<VNTUser> user_;
  std::vector<std::string> projects_;
  VNTWorkspaceList workspaces_;
  VNTTransferList completed_;
  bool syncingLists_ = false;
  bool syncingWorkspaces_ = false;
  bool syncingMarketplace_ = false;
  bool transfersPaused_ = false;
  VNTInstallerList installers_;
  std::vector<MKTLicense> licenses_;
};

// The second sign-in step.
class VNTLoginVerifier {
 public:
  virtual ~VNTLoginVerifier() = default;
  virtual void verifyLoginWithCode(
      const std::string& code, bool supportsMarketplace,
      std::function<void(std::shared_ptr<VNTUserSession>, std::optional<VNTError>)> completion) = 0;
};

// The session exchange with the SDK's REST side.
class VNTRESTProvider {
 public:
  using UpdateSessionBlock = std::function<void(std::shared_ptr<VNTUserSession>)>;
  void setUpdateSessionBlock(UpdateSessionBlock block) { block_ = std::move(block); }
  // The application tells the REST side its current session.
  void sessionDidChange(std::shared_ptr<VNTUserSession> session) { session_ = std::move(session); }
  const std::shared_ptr<VNTUserSession>& currentSession() const { return session_; }
  // The REST side hands the application a session (or none).
  void publishSession(std::shared_ptr<VNTUserSession> session) {
    if (block_) block_(std::move(session));
  }

 private:
  UpdateSessionBlock block_;
  std::shared_ptr<VNTUserSession> session_;
};

using SignInCompletion =
    std::function<void(std::shared_ptr<VNTUserSession>, std::shared_ptr<VNTLoginVerifier>, std::optional<VNTError>)>;

class VantrelSDK {
 public:
  virtual ~VantrelSDK() = default;

  // VNTInit
  virtual void initUsingCrashReporter(bool useCrashReporter) = 0;
  virtual void shutdown() = 0;
  // VNTUtils
  virtual void setDatabaseLocation(const std::string& folder) = 0;
  virtual std::string databaseLocation() const = 0;
  virtual void getHelpURLWithCompletionHandler(std::function<void(std::optional<std::string>)> completion) = 0;
  // VNTEnvironment: the built-in list; selecting refuses names not in it.
  virtual std::vector<VNTEnvironment> environments() const = 0;
  virtual bool setEnvironmentWithDomainName(const std::string& domainName) = 0;
  virtual VNTEnvironment currentEnvironment() const = 0;
  // VNTUserSession / VNTLoginVerifier
  virtual void createUserSessionWithLoginCredentials(const std::string& email, const std::string& password,
                                                     const std::string& apiKey, bool supportsMarketplace,
                                                     SignInCompletion completion) = 0;
  virtual VNTRESTProvider& restProvider() = 0;
  // VNTReachabilityManager: 0 no network.
  virtual int currentNetworkStatus() const = 0;
  // VNTVersionChecker
  virtual void checkVersion(std::function<void(bool unsupported, bool outOfDate, std::optional<VNTError>)> completion) = 0;
  // `completion` may get neither an error nor an info.
  virtual void getVersionInfo(std::function<void(std::optional<VNTError>, std::optional<VNTVersionInfo>)> completion) = 0;
  // VNTEnvironment appVersion: the running application's version text.
  virtual std::string appVersion() const = 0;
  // VNTSoftwareUpdater: false (with the reason) while a software update runs.
  virtual bool canLogout(VNTError* error) = 0;
  // VNTInstaller; any thread.
  virtual void deleteDownloadedInstallersUsedBefore(TimePoint date) = 0;
  // imageWithVantrelURL: the picture at `url` as known now, or a null image.
  // Never decodes on the calling thread: a picture still being fetched or
  // decoded is stood in for by a drawn tile (or null).
  virtual QImage imageWithVantrelURL(const std::string& url) { (void)url; return {}; }
  // The same, and `ready` runs later on the main thread, once, with the final
  // picture (the tile for one that cannot be decoded within its bounds), and
  // not if the SDK is gone first; an SDK without pictures of its own (this
  // default) never calls it. Each picture is decoded once per session and
  // shared by every caller.
  virtual QImage imageWithVantrelURL(const std::string& url, std::function<void(const QImage&)> ready) {
    (void)ready;
    return imageWithVantrelURL(url);
  }
  // VNTUtils: the page where a user resets a forgotten password.
  virtual std::string resetPasswordURL() const { return "https://" + currentEnvironment().domainName + "/reset-password"; }
  // VNTKeychain
  virtual std::optional<std::string> loadPassword() = 0;
  virtual bool savePassword(const std::string& password) = 0;
  virtual void deletePassword() = 0;
  // The analytics client's custom event.
  virtual void logCustomEvent(const std::string& name, const std::map<std::string, std::string>& attributes) = 0;
};

// The SDK log's levels.
enum VNTLogLevel : int { VNTLogLevelInfo = 3, VNTLogLevelWarning = 4, VNTLogLevelError = 5 };

// VNTLogFormat: the SDK's log at one of the levels above.
void VNTLogFormat(int level, const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace Vantrel::Platform
