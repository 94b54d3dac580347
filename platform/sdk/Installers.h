#pragma once
// The marketplace's installers as the SDK hands them out: one observable
// VNTInstaller per product the user owns, the operation that a download and
// install returns (VNTProgressReporting, VNTCancelling), and what runs them.
//
// An install runs in four phases (download, verify, extract, install); the
// installer has the phase's operation only while that phase runs, and its
// overall operation from start to end. Observable keys of an operation:
// "fractionCompleted", "finished", "error"; of an installer:
// "installedVersionString". Main thread only: every change and completion
// happens on the main thread.
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/Observable.h"
#include "platform/sdk/SdkError.h"

namespace Vantrel::Platform {

using ErrorCompletion = std::function<void(std::optional<VNTError>)>;

// An SDK operation that reports progress and can be cancelled.
class VNTOperation : public Observable {
 public:
  double fractionCompleted() const { return fraction_; }
  bool isFinished() const { return finished_; }
  bool isCancelled() const { return cancelled_; }
  const std::optional<VNTError>& error() const { return error_; }
  // Asks whoever runs the operation to stop; it ends later, with the
  // user-cancelled error, unless it can no longer be stopped.
  void cancel();

  // For whoever runs the operation.
  std::function<void()> onCancel;
  void setFractionCompleted(double v);
  void setFinished(bool v);
  void setError(std::optional<VNTError> v);

  std::any valueForKey(const std::string& key) const override;

 private:
  double fraction_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  std::optional<VNTError> error_;
};

struct VNTPublisher {
  std::string name;
};

struct VNTRevision {
  int64_t contentLength = 0;
  std::optional<std::string> displayVersion;
};

class VNTInstaller;

// What carries out installs and uninstalls (the SDK).
class VNTInstallerActions {
 public:
  virtual ~VNTInstallerActions() = default;
  // The started operation, or null when none could be started.
  virtual std::shared_ptr<VNTOperation> downloadAndInstall(VNTInstaller& installer) = 0;
  virtual void uninstall(VNTInstaller& installer, ErrorCompletion completion) = 0;
};

class VNTInstaller : public Observable {
 public:
  std::string ID;
  std::optional<std::string> name;
  std::optional<VNTPublisher> publisher;
  QImage image;  // observable key "image" when set through setImage
  std::optional<VNTRevision> latestPublicRevision;
  bool isExpired = false;
  bool isConnected = true;
  std::weak_ptr<VNTInstallerActions> actions;

  const std::optional<std::string>& installedVersionString() const { return installedVersion_; }
  void setInstalledVersionString(std::optional<std::string> v);
  // The picture decoded after the installer was listed (its tile stood in).
  void setImage(QImage v);

  bool operationInProgress() const { return overall_ && !overall_->isFinished(); }
  const std::shared_ptr<VNTOperation>& overallOperation() const { return overall_; }
  const std::shared_ptr<VNTOperation>& downloadOperation() const { return download_; }
  const std::shared_ptr<VNTOperation>& verifyOperation() const { return verify_; }
  const std::shared_ptr<VNTOperation>& extractOperation() const { return extract_; }
  const std::shared_ptr<VNTOperation>& installOperation() const { return install_; }

  // Starts the download and install of the latest revision; its operation, or
  // null when none could be started (no SDK, one already running).
  std::shared_ptr<VNTOperation> downloadAndInstallLatestRevision();
  // Removes the product; the handler runs once, on the main thread.
  void uninstallWithCompletionHandler(ErrorCompletion completion);

  // For whoever runs the install.
  enum class Phase { None, Download, Verify, Extract, Install };
  void setOverallOperation(std::shared_ptr<VNTOperation> op) { overall_ = std::move(op); }
  // The one phase operation present (`op` null: none).
  void setPhase(Phase phase, std::shared_ptr<VNTOperation> op);

  std::any valueForKey(const std::string& key) const override;

 private:
  std::optional<std::string> installedVersion_;
  std::shared_ptr<VNTOperation> overall_, download_, verify_, extract_, install_;
};

using VNTInstallerList = std::vector<std::shared_ptr<VNTInstaller>>;

// The IDs of a list, in order (null entries left out).
std::vector<std::string> installerIDs(const VNTInstallerList& list);

}  // namespace Vantrel::Platform
