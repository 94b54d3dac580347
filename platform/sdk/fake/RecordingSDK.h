/*
 * Plays both the SDK and the backend of the sessions it creates, so one object sees a test's
 * sign-in, logout, downloads, uploads and transfers. Calls leave text entries in public lists for
 * the test to compare, and public fields set beforehand decide the answers. Posted completions
 * carry the answer as it stood at the call, so changing a field afterwards does not alter one
 * already on its way. Download completions are kept instead, for the test to run when it likes.
 * Sessions point back weakly, so the test has to hold this object for as long as they need it.
 */
#pragma once
// A recording SDK for tests: it keeps every call, answers what the test sets,
// and posts its completions through the given scheduler like the real one.
#include <vector>

#include "platform/sdk/SimulatedSDK.h"

namespace Vantrel::Platform {

class RecordingSDK : public VantrelSDK,
                     public VNTSessionBackend,
                     public std::enable_shared_from_this<RecordingSDK> {
 public:
  explicit RecordingSDK(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

  void initUsingCrashReporter(bool crash) override { calls.push_back(crash ? "init:YES" : "init:NO"); }
  void shutdown() override { calls.push_back("shutdown"); }
  void setDatabaseLocation(const std::string& folder) override {
    calls.push_back("setDatabaseLocation");
    database = folder;
  }
  std::string databaseLocation() const override { return database; }
  // With helpURL unset the completion gets nullopt, the answer for no help page.
  void getHelpURLWithCompletionHandler(std::function<void(std::optional<std::string>)> completion) override {
    scheduler_->post([completion, url = helpURL] { completion(url); });
  }
  std::vector<VNTEnvironment> environments() const override { return builtInEnvironments(); }
  // The call is recorded before the lookup, so refused names show up in calls too. A refusal
  // leaves the current environment as it was.
  bool setEnvironmentWithDomainName(const std::string& name) override {
    calls.push_back("setEnvironment:" + name);
    for (const auto& e : builtInEnvironments()) {
      if (e.domainName == name) {
        environment = e;
        return true;
      }
    }
    return false;
  }
  VNTEnvironment currentEnvironment() const override { return environment; }
  // Any credentials succeed. The session is made during the call but handed over later, and the
  // null verifier means no second step is asked for. The entry reads "signIn:", the email, "|" and
  // the password.
  void createUserSessionWithLoginCredentials(const std::string& email, const std::string& secret,
                                             const std::string&, bool, SignInCompletion completion) override {
    calls.push_back("signIn:" + email + "|" + secret);
    scheduler_->post([completion, s = newSession()] { completion(s, nullptr, std::nullopt); });
  }
  VNTRESTProvider& restProvider() override { return rest; }
  // Anything but 0 counts as having a network.
  int currentNetworkStatus() const override { return 2; }
  void checkVersion(std::function<void(bool, bool, std::optional<VNTError>)> completion) override {
    scheduler_->post([completion] { completion(false, false, std::nullopt); });
  }
  void getVersionInfo(std::function<void(std::optional<VNTError>, std::optional<VNTVersionInfo>)> completion) override {
    scheduler_->post([completion] { completion(std::nullopt, VNTVersionInfo{"1.0", ""}); });
  }
  // The error is written only on refusal, and the pointer may be null.
  bool canLogout(VNTError* error) override {
    if (!updaterBusy) return true;
    if (error) *error = VNTError{VNTFrameworkErrorDomain, 2, "A software update is being installed."};
    return false;
  }
  void deleteDownloadedInstallersUsedBefore(TimePoint date) override { installerSweeps.push_back(date); }
  std::optional<std::string> loadPassword() override { return password; }
  bool savePassword(const std::string& p) override {
    password = p;
    return true;
  }
  void deletePassword() override { password.reset(); }
  void logCustomEvent(const std::string& name, const std::map<std::string, std::string>& attributes) override {
    events.push_back({name, attributes});
  }

  // A preset logoutError wins over a running update. Both are read during the call, so clearing
  // updaterBusy before the scheduler runs still gives the refusal.
  void logout(VNTUserSession&, ErrorCompletion completion) override {
    calls.push_back("logout");
    std::optional<VNTError> error = logoutError;
    VNTError busy;
    if (!error && !canLogout(&busy)) error = busy;
    scheduler_->post([completion, error] {
      if (completion) completion(error);
    });
  }
  // Both lists grow together here, so downloads[i] and downloadCompletions[i] belong to the same
  // call. An empty completion is stored too, so the test should check before running it. With a
  // folder, the entry is the URL, " -> " and the folder.
  void downloadUrl(VNTUserSession&, const std::string& url, const std::string& folder,
                   ErrorCompletion completion) override {
    downloads.push_back(folder.empty() ? url : url + " -> " + folder);
    downloadCompletions.push_back(std::move(completion));  // the test completes them
  }
  void getDownloadCacheSize(std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion) override {
    scheduler_->post([completion, size = cacheSize] {
      if (size) completion(*size, std::nullopt);
      else completion(std::nullopt, VNTError{VNTFrameworkErrorDomain, 1, "No cache."});
    });
  }
  // The same field answers getDownloadCacheSize, so a size set here is read back, and it also ends
  // a failure set up with nullopt.
  void setDownloadCacheSize(VNTUserSession&, int64_t bytes) override { cacheSize = bytes; }
  // The upload is recorded even when uploadError is returned. The directory "/tmp/a" published to
  // "w-1" with the text "hi" gives "/tmp/a/|w-1|1|hi".
  std::optional<VNTError> uploadAndPublishNewRevision(VNTUserSession&, const std::string& path, bool isDirectory,
                                                      const std::string& workspaceID, bool publish,
                                                      const std::string& text) override {
    uploads.push_back(path + (isDirectory ? "/" : "") + "|" + workspaceID + "|" + (publish ? "1" : "0") + "|" + text);
    return uploadError;
  }
  void publishText(VNTUserSession&, const std::string& text, const std::string& workspaceID,
                   ErrorCompletion completion) override {
    publishedTexts.push_back(workspaceID + "|" + text);
    scheduler_->post([completion] {
      if (completion) completion(std::nullopt);
    });
  }
  // The identifier comes from the name alone, so two workspaces of one name are separate objects
  // with equal identifiers. The new workspace is not added to the session's list, and the
  // completion must not be empty.
  void createNewWorkspace(VNTUserSession&, const std::string& name,
                          std::function<void(std::shared_ptr<VNTWorkspace>, std::optional<VNTError>)> completion) override {
    calls.push_back("createWorkspace:" + name);
    scheduler_->post([completion, name] {
      completion(std::make_shared<VNTWorkspace>("w-" + name, name, "https://vantrel.io/workspaces/w-" + name,
                                                "https://vantrel.io/workspaces/w-" + name + "/assets"),
                 std::nullopt);
    });
  }
  // Takes effect on the session within the call and leaves no entry in calls.
  void pauseAllTransfers(VNTUserSession& session, bool paused) override { session.setTransfersPaused(paused); }
  // A null transfer is recorded with an empty identifier; "t1" restarted as an upload gives
  // "restartUpload:t1".
  std::optional<VNTError> restartTransfer(VNTUserSession&, bool upload, const std::shared_ptr<VNTTransfer>& t) override {
    calls.push_back(std::string(upload ? "restartUpload:" : "restartDownload:") + (t ? t->identifier : ""));
    return restartError;
  }
  void cancelTransfer(VNTUserSession&, const std::shared_ptr<VNTTransfer>& t) override {
    calls.push_back("cancel:" + (t ? t->identifier : std::string()));
  }

  // weak_from_this gives an empty pointer unless a shared pointer already owns this object, and
  // the session would then have no backend.
  std::shared_ptr<VNTUserSession> newSession() { return std::make_shared<VNTUserSession>(weak_from_this()); }

  struct Event {
    std::string name;
    std::map<std::string, std::string> attributes;
  };
  std::vector<std::string> calls;
  std::vector<Event> events;
  std::vector<TimePoint> installerSweeps;
  std::vector<std::string> downloads;
  std::vector<ErrorCompletion> downloadCompletions;
  std::vector<std::string> uploads;
  std::vector<std::string> publishedTexts;
  // Unset means success.
  std::optional<VNTError> uploadError, restartError, logoutError;
  // nullopt makes the size query fail; the initial 0 is a valid size.
  std::optional<int64_t> cacheSize = 0;
  std::optional<std::string> helpURL;
  std::optional<std::string> password;
  std::string database;
  // Needs at least one built-in environment, as front() of an empty list is undefined.
  VNTEnvironment environment = builtInEnvironments().front();
  VNTRESTProvider rest;
  bool updaterBusy = false;

 private:
  std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace Vantrel::Platform
