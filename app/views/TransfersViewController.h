#pragma once
// The Transfers pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and keeps what the hub
// pushes until the pane is built. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "platform/sdk/VantrelSDK.h"

namespace Vantrel {

class TransfersViewController;

class TransfersViewControllerDelegate {
 public:
  using Transfer = std::shared_ptr<Platform::VNTTransfer>;
  virtual ~TransfersViewControllerDelegate() = default;
  virtual void transfersViewControllerDidClearCompleted(TransfersViewController&) = 0;
  virtual void transfersViewControllerDidPauseTransfers(TransfersViewController&, bool paused) = 0;
  virtual void transfersViewControllerRestartedUpload(TransfersViewController&, const Transfer&) = 0;
  virtual void transfersViewControllerRestartedDownload(TransfersViewController&, const Transfer&) = 0;
  virtual void transfersViewControllerMovedUploads(TransfersViewController&, const Platform::VNTTransferList& moved,
                                                  const Transfer& reference) = 0;
  virtual void transfersViewControllerMovedDownloads(TransfersViewController&, const Platform::VNTTransferList& moved,
                                                    const Transfer& reference) = 0;
  virtual bool transfersViewControllerEmailNeedsConfirmation() = 0;
  virtual bool transfersViewControllerLoading() = 0;
};
class TransfersViewController : public PlaceholderPane {
 public:
  TransfersViewController() : PlaceholderPane("Transfers") {}
  TransfersViewControllerDelegate* delegate = nullptr;
  void showTab(int subTab, const std::optional<std::string>& transfer) {
    shownSubTab = subTab;
    selectedTransfer = transfer;
  }
  int shownSubTab = -1;
  std::optional<std::string> selectedTransfer;
  using List = Platform::VNTTransferList;
  void setUploads(const List& v) { record("setUploads:" + std::to_string(v.size())); }
  void setDownloads(const List& v) { record("setDownloads:" + std::to_string(v.size())); }
  void setCompleted(const List& v) { record("setCompleted:" + std::to_string(v.size())); }
  void updateUploadThroughput(double v) { record("updateUploadThroughput:" + std::to_string(int64_t(v))); }
  void updateDownloadThroughput(double v) { record("updateDownloadThroughput:" + std::to_string(int64_t(v))); }
  void updateUploadTimeRemaining(double v, bool valid) {
    record("updateUploadTimeRemaining:" + std::to_string(int64_t(v)) + (valid ? ":YES" : ":NO"));
  }
  void updateDownloadTimeRemaining(double v, bool valid) {
    record("updateDownloadTimeRemaining:" + std::to_string(int64_t(v)) + (valid ? ":YES" : ":NO"));
  }
  void setTransfersPaused(bool v) { record(v ? "setTransfersPaused:YES" : "setTransfersPaused:NO"); }
  void updateState() { record("updateState"); }
};

}  // namespace Vantrel
