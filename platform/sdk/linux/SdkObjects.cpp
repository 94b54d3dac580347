#include <cstdarg>
#include <cstdio>

#include "platform/sdk/VantrelSDK.h"
#include "vantrel/diagnostic/Logger.h"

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
void VNTTransfer::setPaused(bool v) {
  paused_ = v;
  didChangeValueForKey("paused");
}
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
void VNTTransferQueue::setTimeRemaining(double v, bool invalid) {
  timeRemaining_ = v;
  didChangeValueForKey("timeRemaining");
  if (invalid != timeRemainingInvalid_) {
    timeRemainingInvalid_ = invalid;
    didChangeValueForKey("timeRemainingInvalid");
  }
}
void VNTTransferQueue::setCurrentTransfer(std::shared_ptr<VNTTransfer> v) {
  current_ = std::move(v);
  didChangeValueForKey("currentTransfer");
}
std::any VNTTransferQueue::valueForKey(const std::string& key) const {
  if (key == "transfers") return transfers_;
  if (key == "throughput") return throughput_;
  if (key == "timeRemaining") return timeRemaining_;
  if (key == "timeRemainingInvalid") return timeRemainingInvalid_;
  if (key == "currentTransfer" && current_) return current_;
  return {};
}

void VNTUpdater::setInstallerUpdates(std::vector<VNTInstaller> v) {
  installerUpdates_ = std::move(v);
  didChangeValueForKey("installerUpdates");
}
void VNTUpdater::setOverallOperations(std::vector<std::string> v) {
  overallOperations_ = std::move(v);
  didChangeValueForKey("overallOperations");
}

VNTUserSession::VNTUserSession(std::weak_ptr<VNTSessionBackend> backend) : backend_(std::move(backend)) {}

void VNTUserSession::setUser(std::optional<VNTUser> v) {
  user_ = std::move(v);
  didChangeValueForKey("user");
}
void VNTUserSession::setWorkspaces(std::vector<VNTWorkspace> v) {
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

void VNTUserSession::logoutWithCompletionHandler(std::function<void(std::optional<VNTError>)> completion) {
  auto backend = backend_.lock();
  if (!backend) {
    if (completion) completion(VNTError{VNTFrameworkErrorDomain, 1, "The platform SDK is shut down."});
    return;
  }
  backend->logout(*this, std::move(completion));
}

void VNTUserSession::downloadUrl(const std::string& url, std::function<void(std::optional<VNTError>)> completion) {
  auto backend = backend_.lock();
  if (!backend) {
    if (completion) completion(VNTError{VNTFrameworkErrorDomain, 1, "The platform SDK is shut down."});
    return;
  }
  backend->downloadUrl(*this, url, std::move(completion));
}

void VNTUserSession::getDownloadCacheSizeWithCompletionHandler(
    std::function<void(std::optional<int64_t>, std::optional<VNTError>)> completion) {
  auto backend = backend_.lock();
  if (!backend) {
    if (completion) completion(std::nullopt, VNTError{VNTFrameworkErrorDomain, 1, "The platform SDK is shut down."});
    return;
  }
  backend->getDownloadCacheSize(std::move(completion));
}

void VNTLogFormat(int level, const char* category, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const Log::Level l = level <= 3 ? Log::Info : level == 4 ? Log::Warn : Log::Error;
  Log::log_message(l, category ? category : "", text);
}

}  // namespace Vantrel::Platform
