#pragma once
// The Transfers pane's controller and the delegate interface through which it
// reports to the hub. A placeholder that shows its name and holds the latest
// of what the hub pushes until the pane is built. Main thread only.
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
  void setUploads(const List& v) { uploads = v; }
  void setDownloads(const List& v) { downloads = v; }
  void setCompleted(const List& v) { completed = v; }
  // Pushed about every 100 ms while transfers run: each replaces the last.
  void updateUploadThroughput(double v) { uploadThroughput = v; }
  void updateDownloadThroughput(double v) { downloadThroughput = v; }
  void updateUploadTimeRemaining(double v, bool valid) { uploadTimeRemaining = {v, valid}; }
  void updateDownloadTimeRemaining(double v, bool valid) { downloadTimeRemaining = {v, valid}; }
  void setTransfersPaused(bool v) { transfersPaused = v; }
  void updateState() { loading = delegate && delegate->transfersViewControllerLoading(); }

  struct TimeRemaining {
    double seconds = 0;
    bool valid = false;
  };
  List uploads, downloads, completed;
  double uploadThroughput = 0, downloadThroughput = 0;
  TimeRemaining uploadTimeRemaining, downloadTimeRemaining;
  bool transfersPaused = false;
  bool loading = false;
};

}  // namespace Vantrel
