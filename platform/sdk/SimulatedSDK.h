#pragma once
// The in-process stand-in for the platform SDK: it simulates the platform from
// a JSON scenario, with no network. Everything it does happens on the main
// thread through the scheduler; completions are posted, never made inside the
// call.
//
// Scenario (every member optional):
//   {"accounts": [{"email", "password", "mfa_code" (second factor; none when
//                  absent), "user": {"identifier", "first_name", "last_name"}
//                  (or one "name", split at its first space),
//                  "workspaces": [{"identifier", "name", "updated_hours_ago" (before
//                    sign-in; default: at sign-in), "members": [{"identifier",
//                    "first_name", "last_name", "email", "role" (1 the owner),
//                    "picture" (a colour "#rrggbb"; none when absent),
//                    "picture_after_ms" (the picture arrives that long after
//                    sign-in)}], "member_changes": [{"after_ms", "join": member}
//                    or {"after_ms", "leave": identifier}]}],
//                  "licenses": [...names],
//                  "uploads": N, "downloads": N (seeded transfers that run),
//                  "transfers": [{"state", "kind", "identifier", "name",
//                                 "sub_type", "size", "error"}] (see
//                                 scenarioTransfer), "email_unconfirmed": true,
//                  "loading": true or seconds}],
//    "version": {"latest", "release_notes_url", "unsupported", "out_of_date",
//                "current" (default: the running program's bundle version),
//                "latest_nice" (default: "latest"), "download_page_url",
//                "release_notes_html", "terms_of_service" (none when absent)},
//    "help_url": "...", "network_status": N,
//    "server_folder": path (the simulated platform's files; default
//                     <database location>/server),
//    "transfer": {"bytes_per_second": N, "fail_after_bytes": N},
//    "marketplace": {...} and per account "installers", "licenses", "ad": see
//                   SimulatedMarketplace.h,
//    "failures": {"sign_in": text, "verify": text, "logout": text,
//                 "version_check": text (both version calls fail),
//                 "version_info": text (only the version info fails),
//                 "version_info_missing": true (neither info nor error),
//                 "help_url": true, "updater_busy": true}}
// A failure text is the error's description. Without a scenario the built-in
// demo scenario is used (kDemoScenario).
//
// Uploads go below the server folder, downloads into their downloads folder;
// below either nothing is written through a link (a link where a workspace's
// folder should be fails the upload). A URL download never replaces a file:
// it takes the first free name ("take.wav", "take (1).wav", ...). The server
// folder is used only as a folder of the user's own (or root's), never through
// a link at its own name, nor with a ".." in its path, nor one that other
// accounts may write or that lies in a folder they control (see FolderWalk.h;
// one that is not is refused by name, saying why), and a download reads only
// a regular file of it, never through a link there: anything else is "The
// file is not on the server.". A URL download copies the file its request
// found there, opened then, and holds it open while it waits its turn: at
// most maxWaitingURLDownloads() wait, and a request beyond them is refused
// with "Too many downloads are waiting; try again when some have finished."
// (kVNTFrameworkErrorTooManyWaiting) before anything is opened. A request or
// transfer that finds no file descriptor left fails with "Too many files are
// open; try again when some transfers have finished."
// (kVNTFrameworkErrorTooManyOpenFiles), never as a missing file. A file
// chosen to upload is followed.
//
// Main thread only (deleteDownloadedInstallersUsedBefore: any thread).
#include <json/json.h>

#include <deque>

#include "platform/desktop/Keychain.h"
#include "platform/sdk/SimulatedMarketplace.h"
#include "platform/sdk/TransferEngine.h"
#include "platform/sdk/VantrelSDK.h"
#include "base/Mutex.h"

namespace Vantrel::Platform {

extern const char* const kDemoScenario;

// Reads a scenario file; nullopt with `error` set when it is not a JSON object.
std::optional<Json::Value> readScenarioFile(const std::string& path, std::string* error);
std::optional<Json::Value> parseScenario(const std::string& text, std::string* error);

// The built-in environments; the first is the production one.
std::vector<VNTEnvironment> builtInEnvironments();

// How many URL downloads may wait their turn, each holding one descriptor: a
// quarter of the soft open-file limit as it is now, so that most stay for
// the rest of the program, at least 16 and at most 1,024. Any thread.
size_t maxWaitingURLDownloads();

class SimulatedSDK : public VantrelSDK,
                     public VNTSessionBackend,
                     public VNTTransferActions,
                     public std::enable_shared_from_this<SimulatedSDK> {
 public:
  // `engine` null: the simulated engine with the scenario's "transfer" settings.
  SimulatedSDK(std::shared_ptr<Scheduler> scheduler, Json::Value scenario, std::shared_ptr<Keychain> keychain,
               std::unique_ptr<TransferEngine> engine = nullptr);
  ~SimulatedSDK() override;

  void initUsingCrashReporter(bool useCrashReporter) override;
  void shutdown() override;
  bool isSetUp() const { return setUp_; }
  void setDatabaseLocation(const std::string& folder) override;
  std::string databaseLocation() const override { return databaseLocation_; }
  void getHelpURLWithCompletionHandler(std::function<void(std::optional<std::string>)> completion) override;
  std::vector<VNTEnvironment> environments() const override { return builtInEnvironments(); }
  bool setEnvironmentWithDomainName(const std::string& domainName) override;
  VNTEnvironment currentEnvironment() const override { return environment_; }
  void createUserSessionWithLoginCredentials(const std::string& email, const std::string& password,
                                             const std::string& apiKey, bool supportsMarketplace,
                                             SignInCompletion completion) override;
  VNTRESTProvider& restProvider() override { return rest_; }
  int currentNetworkStatus() const override;
  void checkVersion(std::function<void(bool, bool, std::optional<VNTError>)> completion) override;
  void getVersionInfo(std::function<void(std::optional<VNTError>, std::optional<VNTVersionInfo>)> completion) override;
  std::string appVersion() const override;
  bool canLogout(VNTError* error) override;
  void deleteDownloadedInstallersUsedBefore(TimePoint date) override;
  QImage imageWithVantrelURL(const std::string& url) override;
  QImage imageWithVantrelURL(const std::string& url, std::function<void(const QImage&)> ready) override {
    return marketplace_->imageWithVantrelURL(url, std::move(ready));
  }
  std::optional<std::string> loadPassword() override;
  bool savePassword(const std::string& password) override;
  void deletePassword() override;
  void logCustomEvent(const std::string& name, const std::map<std::string, std::string>& attributes) override;

  // VNTSessionBackend
  void logout(VNTUserSession& session, ErrorCompletion completion) override;
  void downloadUrl(VNTUserSession& session, const std::string& url, const std::string& folder,
                   ErrorCompletion completion) override;
  void getDownloadCacheSize(std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion) override;
  void setDownloadCacheSize(VNTUserSession& session, int64_t bytes) override;
  void setLimitDownloadCacheSize(VNTUserSession& session, bool limit) override;
  // The cache's byte limit in force: the size set, only while the limit is on.
  std::optional<int64_t> downloadCacheLimit() const;
  std::optional<VNTError> uploadAndPublishNewRevision(VNTUserSession& session, const std::string& path,
                                                      bool isDirectory, const std::string& workspaceID, bool publish,
                                                      const std::string& text) override;
  void publishText(VNTUserSession& session, const std::string& text, const std::string& workspaceID,
                   ErrorCompletion completion) override;
  void createNewWorkspace(VNTUserSession& session, const std::string& name,
                          std::function<void(std::shared_ptr<VNTWorkspace>, std::optional<VNTError>)> completion) override;
  void pauseAllTransfers(VNTUserSession& session, bool paused) override;
  std::optional<VNTError> restartTransfer(VNTUserSession& session, bool upload,
                                          const std::shared_ptr<VNTTransfer>& transfer) override;
  void cancelTransfer(VNTUserSession& session, const std::shared_ptr<VNTTransfer>& transfer) override;

  // The platform's account events, told (at the next turn of the main loop) to
  // the delegate of every live session.
  void simulateClientKeyExpired();
  void simulateAgentLost();
  // The platform asks for a folder: any folder passes its check but a missing one.
  void simulateFolderRequest(const std::string& message, VNTUserSessionDelegate::FolderCompletion completion);

  // The platform's purchase records for `email` change (a scenario "licenses"
  // list); the delegates hear licensesChanged at the next turn.
  void simulateLicensesChanged(const std::string& email, const Json::Value& licenses);
  SimulatedMarketplace& marketplace() { return *marketplace_; }

  // False when every transfer handed over is listed already; otherwise
  // `listed` runs on the main thread once they are (a folder's once its size
  // is known), and not if the SDK is gone first.
  bool whenUploadsListed(std::function<void()> listed);
  // `listed` runs on the main thread with the transfer the last upload or
  // download handed over became, once that one is listed (at once when it
  // is already; with null when none was handed over or it is gone), and not
  // if the SDK is gone first. Others still being sized do not hold it up.
  void whenHandedOverListed(std::function<void(std::shared_ptr<VNTTransfer>)> listed);

  // Where the simulated platform keeps its files.
  std::string serverFolder() const;

  // Simulation controls (tests, the snapshot tool).
  void setUpdaterBusy(bool busy) { updaterBusy_ = busy; }
  // A signed-in session for the scenario's account `email` (first one when empty).
  std::shared_ptr<VNTUserSession> makeSession(const std::string& email);

 private:
  friend class SimulatedVerifier;
  std::optional<VNTError> failure(const char* name) const;
  std::shared_ptr<VNTUser> userFrom(const Json::Value& user, const std::string& email) const;
  // A workspace with its pages on the current environment, changed now.
  std::shared_ptr<VNTWorkspace> newWorkspace(const std::string& id, const std::string& name) const;
  void addMembers(const std::shared_ptr<VNTWorkspace>& workspace, const Json::Value& scenarioWorkspace);
  struct Job {
    std::weak_ptr<VNTUserSession> session;
    bool upload = true;
    std::string source;
    TransferDestination destination;
    TransferEngine::JobId id = 0;
    // A download's file as its check opened it in the server folder: the job reads that.
    std::shared_ptr<const folderwalk::Fd> opened;
  };
  void enqueue(VNTUserSession& session, bool upload, std::shared_ptr<VNTTransfer> transfer, Job job);
  // Lists a transfer whose size is known and runs its queue.
  void queueSized(std::shared_ptr<VNTTransfer> transfer, Job job);
  // Lists those of sizing_ whose size has come in, each queue in its order.
  void queueSizedInOrder();
  std::string seedFolder() const;
  std::shared_ptr<VNTTransfer> seedTransfer(VNTUserSession& session, bool upload, const std::string& id,
                                            const std::string& name, const std::string& workspace, int64_t bytes,
                                            bool paused = false);
  void scenarioTransfer(VNTUserSession& session, const Json::Value& entry, const std::string& workspace);
  // Where an ended transfer was copying from and to: a restart copies the same.
  void rememberRoute(const std::shared_ptr<VNTTransfer>& transfer, const Job& job);
 public:
  // VNTTransferActions: one transfer paused, resumed or cancelled. A finished
  // transfer's cancel drops it from the completed list (its file stays).
  void setTransferPaused(VNTTransfer& transfer, bool paused) override;
  void cancelTransfer(VNTTransfer& transfer) override;

 private:
  void runQueue(const std::shared_ptr<VNTUserSession>& session, bool upload);
  // `placed`: where the copy went (a download's file may take a free name).
  void transferEnded(const std::shared_ptr<VNTTransfer>& transfer, std::optional<VNTError> error,
                     const std::string& placed);
  std::shared_ptr<VNTUserSession> sessionOf(VNTUserSession& session);
  void tellDelegates(std::function<void(VNTUserSessionDelegate&)> call);

  std::unique_ptr<TransferEngine> engine_;
  std::map<std::shared_ptr<VNTTransfer>, Job> jobs_;
  // Handed over but not listed yet: a folder's size being added up, and those
  // after it in its queue.
  struct Sizing {
    std::shared_ptr<VNTTransfer> transfer;
    Job job;
    std::optional<int64_t> bytes;
  };
  std::deque<Sizing> sizing_;
  std::vector<std::function<void()>> whenListed_;
  // The transfer enqueue last took, and those waiting for one transfer each.
  std::weak_ptr<VNTTransfer> handedOver_;
  std::vector<std::pair<std::weak_ptr<VNTTransfer>, std::function<void(std::shared_ptr<VNTTransfer>)>>> whenOneListed_;
  std::map<std::weak_ptr<VNTTransfer>, Job, std::owner_less<>> routes_;
  std::vector<std::weak_ptr<VNTUserSession>> sessions_;
  // What a fresh installation's cache is set to, as the agent's own default.
  int64_t downloadCacheSize_ = 3'000'000'000;
  bool downloadCacheLimited_ = false;
  uint64_t nextTransfer_ = 1;
  void post(std::function<void()> task);

  std::shared_ptr<Scheduler> scheduler_;
  Json::Value scenario_;
  std::shared_ptr<Keychain> keychain_;
  VNTRESTProvider rest_;
  VNTEnvironment environment_;
  std::string databaseLocation_;
  std::string signedInEmail_;
  bool setUp_ = false;
  bool updaterBusy_ = false;
  std::shared_ptr<SimulatedMarketplace> marketplace_;
  Mutex installersMutex_;  // a leaf
  int installerSweeps_ GUARDED_BY(installersMutex_) = 0;
};

}  // namespace Vantrel::Platform
