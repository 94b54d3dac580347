#include "platform/sdk/SimulatedSDK.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Vantrel::Platform {

const char* const kDemoScenario = R"({
  "accounts": [{
    "email": "demo@vantrel.test", "password": "demo", "mfa_code": "123456",
    "user": {"identifier": "u-demo", "name": "Demo User"},
    "workspaces": [{"identifier": "w-1", "name": "Album sessions"}, {"identifier": "w-2", "name": "Film score"}],
    "licenses": ["Reverb One"], "uploads": 2, "downloads": 1
  }],
  "version": {"latest": "2.0.0", "release_notes_url": "https://www.vantrel.test/release-notes"},
  "help_url": "https://help.vantrel.test/",
  "network_status": 2
})";

namespace {

inline constexpr const char* kKeychainAccount = "default";
inline constexpr int kMaxSimulatedTransfers = 1000;
inline constexpr const char* kSdkCategory = "SDKClient";

// Scenario values of the wrong type read as absent (jsoncpp would throw).
std::string str(const Json::Value& v) { return v.isString() ? v.asString() : std::string(); }
bool flag(const Json::Value& v) { return v.isBool() && v.asBool(); }
int count(const Json::Value& v, int max) { return v.isInt() ? std::clamp(v.asInt(), 0, max) : 0; }
const Json::Value& member(const Json::Value& v, const char* key) {
  return v.isObject() ? v[key] : Json::Value::nullSingleton();
}
Json::Value list(const Json::Value& v, const char* key) {
  const Json::Value& m = member(v, key);
  return m.isArray() ? m : Json::Value(Json::arrayValue);
}

}  // namespace

std::optional<Json::Value> parseScenario(const std::string& text, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value root;
  std::string errs;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errs) || !root.isObject()) {
    if (error) *error = errs.empty() ? "the scenario is not a JSON object" : errs;
    return std::nullopt;
  }
  return root;
}

std::optional<Json::Value> readScenarioFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseScenario(text.str(), error);
}

std::vector<VNTEnvironment> builtInEnvironments() {
  return {{"Production", "vantrel.io", true},
          {"Staging", "staging.vantrel.io", false},
          {"Development", "dev.vantrel.io", false},
          {"Local", "localhost", false}};
}

// The second-factor step of one sign-in.
class SimulatedVerifier : public VNTLoginVerifier {
 public:
  SimulatedVerifier(std::weak_ptr<SimulatedSDK> sdk, std::string email, std::string code)
      : sdk_(std::move(sdk)), email_(std::move(email)), code_(std::move(code)) {}
  void verifyLoginWithCode(const std::string& code, bool,
                           std::function<void(std::shared_ptr<VNTUserSession>, std::optional<VNTError>)> completion)
      override {
    auto sdk = sdk_.lock();
    if (!sdk) return;
    sdk->post([weak = sdk_, email = email_, ok = code == code_, completion = std::move(completion)] {
      auto s = weak.lock();
      if (!s || !completion) return;
      if (auto f = s->failure("verify")) return completion(nullptr, f);
      if (!ok) return completion(nullptr, VNTError{VNTWebErrorDomain, 401, "The verification code is not valid."});
      s->signedInEmail_ = email;
      completion(s->makeSession(email), std::nullopt);
    });
  }

 private:
  std::weak_ptr<SimulatedSDK> sdk_;
  std::string email_;
  std::string code_;
};

SimulatedSDK::SimulatedSDK(std::shared_ptr<Scheduler> scheduler, Json::Value scenario,
                           std::shared_ptr<Keychain> keychain)
    : scheduler_(std::move(scheduler)),
      scenario_(std::move(scenario)),
      keychain_(std::move(keychain)),
      environment_(builtInEnvironments().front()) {
  if (!scenario_.isObject()) scenario_ = Json::Value(Json::objectValue);
  updaterBusy_ = flag(member(member(scenario_, "failures"), "updater_busy"));
}

void SimulatedSDK::post(std::function<void()> task) { scheduler_->post(std::move(task)); }

std::optional<VNTError> SimulatedSDK::failure(const char* name) const {
  const Json::Value& f = member(member(scenario_, "failures"), name);
  if (f.isString()) return VNTError{VNTFrameworkErrorDomain, 1, f.asString()};
  return std::nullopt;
}

void SimulatedSDK::initUsingCrashReporter(bool useCrashReporter) {
  setUp_ = true;
  VNTLogFormat(3, kSdkCategory, "SDK set up (crash reporting %s)", useCrashReporter ? "on" : "off");
}

void SimulatedSDK::shutdown() {
  if (!setUp_) return;
  setUp_ = false;
  rest_.sessionDidChange(nullptr);
  VNTLogFormat(3, kSdkCategory, "SDK shut down");
}

void SimulatedSDK::setDatabaseLocation(const std::string& folder) { databaseLocation_ = folder; }

void SimulatedSDK::getHelpURLWithCompletionHandler(std::function<void(std::optional<std::string>)> completion) {
  std::optional<std::string> url;
  if (!flag(member(member(scenario_, "failures"), "help_url")) && scenario_["help_url"].isString()) {
    url = scenario_["help_url"].asString();
  }
  post([completion = std::move(completion), url] {
    if (completion) completion(url);
  });
}

bool SimulatedSDK::setEnvironmentWithDomainName(const std::string& domainName) {
  for (const auto& e : builtInEnvironments()) {
    if (e.domainName == domainName) {
      environment_ = e;
      return true;
    }
  }
  return false;
}

void SimulatedSDK::createUserSessionWithLoginCredentials(const std::string& email, const std::string& password,
                                                         const std::string&, bool, SignInCompletion completion) {
  std::optional<VNTError> error = failure("sign_in");
  std::string code;
  bool found = false;
  for (const auto& a : list(scenario_, "accounts")) {
    if (str(member(a, "email")) == email && str(member(a, "password")) == password) {
      found = true;
      code = str(member(a, "mfa_code"));
    }
  }
  if (!error && !found) error = VNTError{VNTWebErrorDomain, 401, "The e-mail address or password is not valid."};
  post([weak = weak_from_this(), email, code, error, completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self || !completion) return;
    if (error) return completion(nullptr, nullptr, error);
    if (!code.empty()) return completion(nullptr, std::make_shared<SimulatedVerifier>(weak, email, code), std::nullopt);
    self->signedInEmail_ = email;
    completion(self->makeSession(email), nullptr, std::nullopt);
  });
}

std::shared_ptr<VNTUserSession> SimulatedSDK::makeSession(const std::string& email) {
  Json::Value account;
  for (const auto& a : list(scenario_, "accounts")) {
    if (email.empty() || str(member(a, "email")) == email) {
      account = a;
      break;
    }
  }
  auto session = std::make_shared<VNTUserSession>(weak_from_this());
  const Json::Value& u = member(account, "user");
  session->setUser(VNTUser{str(member(u, "identifier")), str(member(u, "name")), str(member(account, "email"))});
  std::vector<VNTWorkspace> workspaces;
  for (const auto& w : list(account, "workspaces")) {
    workspaces.push_back({str(member(w, "identifier")), str(member(w, "name"))});
  }
  session->setWorkspaces(std::move(workspaces));
  std::vector<MKTLicense> licenses;
  for (const auto& l : list(account, "licenses")) licenses.push_back({"lic-" + str(l), str(l)});
  session->setLicenses(std::move(licenses));
  auto queue = [](VNTTransferQueue& q, int n, const char* prefix) {
    VNTTransferList list;
    for (int i = 0; i < n; ++i) {
      auto t = std::make_shared<VNTTransfer>();
      t->identifier = std::string(prefix) + std::to_string(i + 1);
      t->name = std::string(prefix) + " " + std::to_string(i + 1) + ".wav";
      t->subType = 1;
      list.push_back(t);
    }
    q.setTransfers(list);
    if (!list.empty()) q.setCurrentTransfer(list.front());
  };
  queue(*session->uploader(), count(member(account, "uploads"), kMaxSimulatedTransfers), "upload");
  queue(*session->downloader(), count(member(account, "downloads"), kMaxSimulatedTransfers), "download");
  return session;
}

int SimulatedSDK::currentNetworkStatus() const {
  const Json::Value& v = scenario_["network_status"];
  return v.isInt() ? v.asInt() : 2;
}

void SimulatedSDK::checkVersion(std::function<void(bool, bool, std::optional<VNTError>)> completion) {
  const Json::Value& v = member(scenario_, "version");
  post([completion = std::move(completion), unsupported = flag(member(v, "unsupported")),
        outOfDate = flag(member(v, "out_of_date")), error = failure("version_check")] {
    if (completion) completion(unsupported, outOfDate, error);
  });
}

void SimulatedSDK::getVersionInfo(std::function<void(std::optional<VNTError>, std::optional<VNTVersionInfo>)> completion) {
  const Json::Value& v = member(scenario_, "version");
  std::optional<VNTError> error = failure("version_check");
  std::optional<VNTVersionInfo> info;
  if (!error) info = VNTVersionInfo{str(member(v, "latest")), str(member(v, "release_notes_url"))};
  post([completion = std::move(completion), error, info] {
    if (completion) completion(error, info);
  });
}

bool SimulatedSDK::canLogout(VNTError* error) {
  if (!updaterBusy_) return true;
  if (error) *error = VNTError{VNTFrameworkErrorDomain, 2, "A software update is being installed."};
  return false;
}

void SimulatedSDK::deleteDownloadedInstallersUsedBefore(TimePoint) {
  std::lock_guard<std::mutex> lock(installersMutex_);
  ++installerSweeps_;  // the simulation downloads no installers
}

std::optional<std::string> SimulatedSDK::loadPassword() {
  return keychain_ ? keychain_->loadPassword(kKeychainAccount) : std::nullopt;
}
bool SimulatedSDK::savePassword(const std::string& password) {
  return keychain_ && keychain_->savePassword(kKeychainAccount, password);
}
void SimulatedSDK::deletePassword() {
  if (keychain_) keychain_->deletePassword(kKeychainAccount);
}

void SimulatedSDK::logCustomEvent(const std::string& name, const std::map<std::string, std::string>& attributes) {
  Json::Value attrs(Json::objectValue);
  for (const auto& [k, v] : attributes) attrs[k] = v;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  VNTLogFormat(3, "Analytics", "Event \"%s\" %s", name.c_str(), Json::writeString(w, attrs).c_str());
}

void SimulatedSDK::logout(VNTUserSession&, std::function<void(std::optional<VNTError>)> completion) {
  VNTError busy;
  std::optional<VNTError> error = failure("logout");
  if (!error && !canLogout(&busy)) error = busy;
  if (!error) signedInEmail_.clear();
  post([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

void SimulatedSDK::downloadUrl(VNTUserSession&, const std::string& url,
                               std::function<void(std::optional<VNTError>)> completion) {
  VNTLogFormat(3, kSdkCategory, "Download requested (%zu characters)", url.size());
  post([completion = std::move(completion)] {
    if (completion) completion(std::nullopt);
  });
}

void SimulatedSDK::getDownloadCacheSize(std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion) {
  post([completion = std::move(completion)] {
    if (completion) completion(int64_t{0}, std::nullopt);
  });
}

}  // namespace Vantrel::Platform
