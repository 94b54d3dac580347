/*
 * Keeps the state the SDK's objects show and passes their commands on. A setter stores its value
 * and then calls didChangeValueForKey with the key's name, so an observer that reads back on being
 * told finds the new value; most tell even when nothing changed. Commands go the other way,
 * through a weak pointer to the transfer's actions or the session's backend, locked for the length
 * of the call. When that object is gone, a command with a completion or an error result reports
 * the shutdown error, and the others do nothing. The logging functions at the end format a line
 * and hand it to one process-wide sink.
 */
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/sdk/SdkLog.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel::Platform {

void VNTTransfer::setFractionCompleted(double v) {
  fraction_ = v;
  didChangeValueForKey("fractionCompleted");
}
void VNTTransfer::setFinished(bool v) {
  finished_ = v;
  didChangeValueForKey("finished");
}
void VNTTransfer::setError(std::optional<VNTError> v) {
  error_ = std::move(v);
  didChangeValueForKey("error");
}
// Only asks: paused_ stays as it is here, and observers hear of a pause through setPaused.
void VNTTransfer::pause() {
  if (auto a = actions.lock()) a->setTransferPaused(*this, true);
}

void VNTTransfer::unpause() {
  if (auto a = actions.lock()) a->setTransferPaused(*this, false);
}

void VNTTransfer::cancel() {
  if (auto a = actions.lock()) a->cancelTransfer(*this);
}

void VNTTransfer::setPaused(bool v) {
  paused_ = v;
  didChangeValueForKey("paused");
}
// An absent error reads like an unknown key, as an empty any, so check has_value() before casting.
// A present one is held as a plain VNTError, not as an optional.
std::any VNTTransfer::valueForKey(const std::string& key) const {
  if (key == "fractionCompleted") return fraction_;
  if (key == "finished") return finished_;
  if (key == "paused") return paused_;
  if (key == "error" && error_) return *error_;
  return {};
}

void VNTTransferQueue::setTransfers(VNTTransferList v) {
  transfers_ = std::move(v);
  didChangeValueForKey("transfers");
}
void VNTTransferQueue::setThroughput(double v) {
  throughput_ = v;
  didChangeValueForKey("throughput");
}
// The time is told on every call, the flag only when it flips: after (9, false), a call with (5,
// false) tells one key and one with (0, true) tells both.
void VNTTransferQueue::setTimeRemaining(double v, bool invalid) {
  // Both values are set before either is told, so no observer reads a pair
  // that never existed.
  const bool flagChanged = invalid != timeRemainingInvalid_;
  timeRemaining_ = v;
  timeRemainingInvalid_ = invalid;
  didChangeValueForKey("timeRemaining");
  if (flagChanged) didChangeValueForKey("timeRemainingInvalid");
}
void VNTTransferQueue::setCurrentTransfer(std::shared_ptr<VNTTransfer> v) {
  current_ = std::move(v);
  didChangeValueForKey("currentTransfer");
}
// The moved transfers keep their order in the queue, not their order in `moved`: with A B C D
// queued, moving {D, B} above C gives A B D C. Entries of `moved` that are not queued are ignored.
void VNTTransferQueue::moveTransfersAbove(const VNTTransferList& moved, const std::shared_ptr<VNTTransfer>& reference) {
  auto isMoved = [&](const std::shared_ptr<VNTTransfer>& t) {
    // The reference never counts as moved, even when `moved` lists it; otherwise it would be
    // missing from `kept` and the block would lose its place.
    return t != reference && std::find(moved.begin(), moved.end(), t) != moved.end();
  };
  VNTTransferList kept, block;
  for (const auto& t : transfers_) (isMoved(t) ? block : kept).push_back(t);
  if (block.empty()) return;
  // A reference that is not in the queue gives end(), which puts the block last.
  auto at = std::find(kept.begin(), kept.end(), reference);
  kept.insert(at, block.begin(), block.end());
  // Through the setter, so observers are told once, with the finished order.
  setTransfers(std::move(kept));
}

std::any VNTTransferQueue::valueForKey(const std::string& key) const {
  if (key == "transfers") return transfers_;
  if (key == "throughput") return throughput_;
  if (key == "timeRemaining") return timeRemaining_;
  if (key == "timeRemainingInvalid") return timeRemainingInvalid_;
  if (key == "currentTransfer" && current_) return current_;
  return {};
}

// refreshLists sets this list, neverInstalled and notInstalled in turn and each tells at once, so
// an observer of this key may still read the other two as they were.
void VNTUpdater::setInstallerUpdates(std::vector<VNTInstaller> v) {
  installerUpdates_ = std::move(v);
  didChangeValueForKey("installerUpdates");
}
void VNTUpdater::setNeverInstalled(std::vector<VNTInstaller> v) {
  neverInstalled_ = std::move(v);
  didChangeValueForKey("neverInstalled");
}
void VNTUpdater::setNotInstalled(std::vector<VNTInstaller> v) {
  notInstalled_ = std::move(v);
  didChangeValueForKey("notInstalled");
}
// updateUpdaterOperations assigns downloadOperations and currentInstall before it calls this, so
// an observer of this key finds those two already up to date.
void VNTUpdater::setOverallOperations(std::vector<std::string> v) {
  overallOperations_ = std::move(v);
  didChangeValueForKey("overallOperations");
}

// The space goes in only between two names: "Ada" with no last name gives "Ada", and two empty
// names give an empty string.
std::string VNTUser::name() const {
  if (firstName.empty() || lastName.empty()) return firstName + lastName;
  return firstName + " " + lastName;
}

void VNTUser::setAvatar(QImage v) {
  avatar_ = std::move(v);
  didChangeValueForKey("avatar");
}

std::any VNTUser::valueForKey(const std::string& key) const {
  if (key == "avatar" && !avatar_.isNull()) return avatar_;
  return {};
}

void VNTWorkspace::setWorkspaceUsers(VNTUserList v) {
  users_ = std::move(v);
  didChangeValueForKey("workspaceUsers");
}

// True only when the opener ran and returned true. An empty address or opener gives false without
// a call, and a missing assets address does not fall back to webURL.
bool VNTWorkspace::openInBrowser(bool assets, const URLOpener& open) const {
  const std::string& url = assets ? assetsURL : webURL;
  return !url.empty() && open && open(url);
}

std::any VNTWorkspace::valueForKey(const std::string& key) const {
  if (key == "workspaceUsers") return users_;
  return {};
}

VNTUserSession::VNTUserSession(std::weak_ptr<VNTSessionBackend> backend) : backend_(std::move(backend)) {}

void VNTUserSession::setUser(std::shared_ptr<VNTUser> v) {
  user_ = std::move(v);
  didChangeValueForKey("user");
}
void VNTUserSession::setWorkspaces(VNTWorkspaceList v) {
  workspaces_ = std::move(v);
  didChangeValueForKey("workspaces");
}
void VNTUserSession::setCompletedTransfers(VNTTransferList v) {
  completed_ = std::move(v);
  didChangeValueForKey("completedTransfers");
}
void VNTUserSession::setSyncingWorkspaces(bool v) {
  syncingWorkspaces_ = v;
  didChangeValueForKey("syncingWorkspaces");
}
void VNTUserSession::setTransfersPaused(bool v) {
  transfersPaused_ = v;
  didChangeValueForKey("transfersPaused");
}
void VNTUserSession::setLicenses(std::vector<MKTLicense> v) {
  licenses_ = std::move(v);
  didChangeValueForKey("licenses");
}

void VNTUserSession::setProjects(std::vector<std::string> v) {
  projects_ = std::move(v);
  didChangeValueForKey("projects");
}
void VNTUserSession::setSyncingLists(bool v) {
  syncingLists_ = v;
  didChangeValueForKey("syncingLists");
}
void VNTUserSession::setSyncingMarketplace(bool v) {
  syncingMarketplace_ = v;
  didChangeValueForKey("syncingMarketplace");
}
void VNTUserSession::setInstallers(std::vector<VNTInstaller> v) {
  installers_ = std::move(v);
  didChangeValueForKey("installers");
}

// The first match wins; null entries are skipped.
std::shared_ptr<VNTWorkspace> VNTUserSession::workspaceFromID(const std::string& identifier) const {
  for (const auto& w : workspaces_) {
    if (w && w->identifier == identifier) return w;
  }
  return nullptr;
}

namespace {
VNTError shutDownError() { return VNTError{VNTFrameworkErrorDomain, 1, "The platform SDK is shut down."}; }
}  // namespace

// When this returns null, the completion has already run with the error, inside the caller's own
// call, so the caller must not answer again. Otherwise it is untouched and still the caller's to
// move on.
std::shared_ptr<VNTSessionBackend> VNTUserSession::backendOrFail(const ErrorCompletion& completion) {
  auto backend = backend_.lock();
  if (!backend && completion) completion(shutDownError());
  return backend;
}

void VNTUserSession::logoutWithCompletionHandler(ErrorCompletion completion) {
  if (auto backend = backendOrFail(completion)) backend->logout(*this, std::move(completion));
}

void VNTUserSession::downloadUrl(const std::string& url, ErrorCompletion completion) {
  if (auto backend = backendOrFail(completion)) backend->downloadUrl(*this, url, std::string(), std::move(completion));
}

void VNTUserSession::downloadUrlToURL(const std::string& url, const std::optional<std::string>& folder,
                                      ErrorCompletion completion) {
  // No folder counts as a cancelled download. This is checked before the backend, so the answer is
  // the same after shutdown; an empty string is still a folder given and goes on.
  if (!folder) {
    if (completion) completion(VNTError{VNTFrameworkErrorDomain, 3072, "The download was cancelled."});
    return;
  }
  if (auto backend = backendOrFail(completion)) backend->downloadUrl(*this, url, *folder, std::move(completion));
}

void VNTUserSession::getDownloadCacheSizeWithCompletionHandler(
    std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion) {
  // Locked by hand, as backendOrFail takes only completions whose sole argument is an error.
  auto backend = backend_.lock();
  if (!backend) {
    if (completion) completion(std::nullopt, shutDownError());
    return;
  }
  backend->getDownloadCacheSize(std::move(completion));
}

void VNTUserSession::setDownloadCacheSize(int64_t bytes) {
  if (auto backend = backend_.lock()) backend->setDownloadCacheSize(*this, bytes);
}

std::optional<VNTError> VNTUserSession::uploadAndPublishNewRevision(const std::string& path, bool isDirectory,
                                                                    const std::string& workspaceID, bool publish,
                                                                    const std::string& text) {
  auto backend = backend_.lock();
  if (!backend) return shutDownError();
  return backend->uploadAndPublishNewRevision(*this, path, isDirectory, workspaceID, publish, text);
}

void VNTUserSession::publishText(const std::string& text, const std::string& workspaceID, ErrorCompletion completion) {
  if (auto backend = backendOrFail(completion)) backend->publishText(*this, text, workspaceID, std::move(completion));
}

void VNTUserSession::createNewWorkspaceWithName(
    const std::string& name, std::function<void(std::shared_ptr<VNTWorkspace>, std::optional<VNTError>)> completion) {
  auto backend = backend_.lock();
  if (!backend) {
    if (completion) completion(nullptr, shutDownError());
    return;
  }
  backend->createNewWorkspace(*this, name, std::move(completion));
}

// Leaves transfersPaused_ alone; observers see that flag change through setTransfersPaused.
void VNTUserSession::pauseAllTransfers(bool paused) {
  if (auto backend = backend_.lock()) backend->pauseAllTransfers(*this, paused);
}

std::optional<VNTError> VNTUserSession::restartTransfer(bool upload, const std::shared_ptr<VNTTransfer>& transfer) {
  auto backend = backend_.lock();
  if (!backend) return shutDownError();
  return backend->restartTransfer(*this, upload, transfer);
}

// Goes to the session's backend, unlike VNTTransfer::cancel, which uses the transfer's own
// actions.
void VNTUserSession::cancelTransfer(const std::shared_ptr<VNTTransfer>& transfer) {
  if (auto backend = backend_.lock()) backend->cancelTransfer(*this, transfer);
}

void VNTLogFormat(int level, const char* category, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // Bounded by the buffer and always terminated: a longer line is cut to 2047 bytes.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Level 3 and below is Info, 4 is Warning, 5 and above is Error.
  const SdkLogLevel l = level <= 3 ? SdkLogLevel::Info : level == 4 ? SdkLogLevel::Warning : SdkLogLevel::Error;
  // A null category becomes an empty one, since a string_view cannot be made from a null pointer.
  sdkLog(l, category ? category : "", text);
}

namespace {
// A plain pointer: nothing to destroy at exit, and lines logged from other
// threads while the application sets it see either the old sink or the new.
std::atomic<SdkLogSink> logSink{nullptr};
}  // namespace

// Null turns logging off. Another thread may have loaded the old sink just before, so that
// function must stay callable after this returns.
void setSdkLogSink(SdkLogSink sink) { logSink.store(sink); }

void sdkLog(SdkLogLevel level, std::string_view category, const std::string& text) {
  // Loaded once into a local: with a second load for the call, the sink could turn null after the
  // test. The category is only a view, so a sink that keeps it must copy it.
  if (const SdkLogSink sink = logSink.load()) sink(level, category, text);
}

}  // namespace Vantrel::Platform
